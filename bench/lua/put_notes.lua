-- PUT /notes over a bounded set of 200 keys, so the table stays small and the
-- figure is about the write path, not a growing database. Every request changes its
-- note: the text carries the run's tag (wrk ... -- TAG), the wrk thread's number and a
-- counter of that thread. SQLite writes and syncs nothing for an upsert that leaves the
-- row as it was.
local next_id = 0
setup = function(thread)
  thread:set("thread_id", next_id)  -- a global of that thread's own Lua state
  next_id = next_id + 1
end

local tag = "0"
init = function(args)
  tag = args[1] or "0"
end

local counter = 0
request = function()
  counter = counter + 1
  local body = string.format('{"key":"peer:device-%d","text":"note %s-%d-%d"}', counter % 200, tag, thread_id, counter)
  return wrk.format("PUT", "/notes", { ["Content-Type"] = "application/json" }, body)
end

-- At the end, the percentiles wrk's --latency table leaves out, in ms.
done = function(summary, latency, requests)
  io.write(string.format("write latency: p50=%.3f p99=%.3f p99.9=%.3f max=%.3f requests=%d\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency:percentile(99.9) / 1000,
    latency.max / 1000, summary.requests))
end
