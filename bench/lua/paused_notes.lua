-- put_notes.lua's writes, each sent 100-150 ms after the last one's answer: past the
-- writer's quiet spell (100 ms), so that each lands within the first 50 ms of the
-- checkpoint that spell starts, and its latency shows what waiting for one costs.
dofile("bench/lua/put_notes.lua")

delay = function()
  return 100 + math.random(0, 50)
end
