-- One writer committing at a steady pace beside the readers: PUT /notes of one key the
-- seeds hold, a new text of the same length every time, PAUSE ms after each answer
-- (wrk -c1 ... -- TAG PAUSE; 100 by default: about 10 commits a second).
local tag, pause, counter = "0", 100, 0
init = function(args)
  tag = args[1] or "0"
  pause = tonumber(args[2]) or 100
end

delay = function()
  return pause
end

request = function()
  counter = counter + 1
  local body = string.format('{"key":"peer:device-0","text":"paced %s %08d"}', tag, counter)
  return wrk.format("PUT", "/notes", { ["Content-Type"] = "application/json" }, body)
end
