-- Creates groups and deletes them again: every 201 answer queues its group's
-- identifier, and the next request deletes a queued group before creating another.
-- Group names carry the run's tag (wrk ... -- TAG) and the wrk thread's number, so no
-- two threads or runs ask for the same name.
-- At the end, the answers by status (wrk itself only counts those outside 2xx/3xx).
local threads = {}
local next_id = 0

setup = function(thread)
  thread:set("thread_id", next_id)  -- a global of that thread's own Lua state
  next_id = next_id + 1
  table.insert(threads, thread)
end

local tag = "0"
init = function(args)
  tag = args[1] or "0"
end

local queued = {}
local counter = 0
created, deleted, other = 0, 0, 0

request = function()
  local id = table.remove(queued)
  if id then
    return wrk.format("DELETE", "/groups/" .. id)
  end
  counter = counter + 1
  local body = string.format('{"name":"churn-%s-%d-%d","startPort":%d}', tag, thread_id, counter, 1 + counter % 60000)
  return wrk.format("POST", "/groups", { ["Content-Type"] = "application/json" }, body)
end

response = function(status, headers, body)
  if status == 201 then
    created = created + 1
    table.insert(queued, body:match('"id":"(g%-%x+)"'))
  elseif status == 204 then
    deleted = deleted + 1
  else
    other = other + 1
  end
end

done = function(summary, latency, requests)
  local c, d, o = 0, 0, 0
  for _, thread in ipairs(threads) do
    c = c + thread:get("created")
    d = d + thread:get("deleted")
    o = o + thread:get("other")
  end
  io.write(string.format("churn answers: %d created, %d deleted, %d other\n", c, d, o))
end
