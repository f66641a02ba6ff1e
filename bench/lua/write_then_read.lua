-- Every GET /tavlo right after a commit: on each connection a PUT /notes (a new text
-- every time, over 200 keys), then a GET /tavlo, in turn. With "writes" as the second
-- argument (wrk ... -- TAG writes) only the PUTs: the other side of the pair, whose CPU
-- per write is taken off the pairs' to leave what the GET after a commit costs.
local tag, writesOnly, counter, read = "0", false, 0, nil
init = function(args)
  tag = args[1] or "0"
  writesOnly = args[2] == "writes"
  read = wrk.format("GET", "/tavlo")  -- here, once wrk knows the Host header
end

request = function()
  counter = counter + 1
  if not writesOnly and counter % 2 == 0 then
    return read
  end
  local body = string.format('{"key":"peer:device-%d","text":"note %s-%d"}', counter % 200, tag, counter)
  return wrk.format("PUT", "/notes", { ["Content-Type"] = "application/json" }, body)
end
