-- PUT /notes over a bounded set of 500 keys, so the table stays small and the
-- figure is about the write path, not a growing database.
local counter = 0
request = function()
  counter = counter + 1
  local body = string.format('{"key":"peer:device-%d","text":"note %d"}', counter % 500, counter)
  return wrk.format("PUT", "/notes", { ["Content-Type"] = "application/json" }, body)
end
