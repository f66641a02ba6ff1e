-- Creates groups and deletes them again: every 201 answer queues its group's
-- identifier, and the next request deletes a queued group before creating another.
local queued = {}
local counter = 0
local thread_id = 0

setup = function(thread)
  thread:set("thread_id", thread_id)
  thread_id = thread_id + 1
end

request = function()
  local id = table.remove(queued)
  if id then
    return wrk.format("DELETE", "/groups/" .. id)
  end
  counter = counter + 1
  local body = string.format('{"name":"churn-%d-%d","startPort":%d}', thread_id, counter, 1 + counter % 60000)
  return wrk.format("POST", "/groups", { ["Content-Type"] = "application/json" }, body)
end

response = function(status, headers, body)
  if status == 201 then
    table.insert(queued, body:match('"id":"(g%-%x+)"'))
  end
end
