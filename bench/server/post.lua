-- wrk script: POSTs the requests of a file to /v1/recognize in turn, each
-- thread from its own place in the file, and prints a summary line.
--   WRK_BODIES=FILE wrk -s post.lua URL   (FILE: "CHARACTERS<TAB>JSON" lines)
-- WRK_PATH names another endpoint (/v1/recognize/batch for batch bodies).
local bodies, characters = {}, 0
do
  local path = os.getenv("WRK_BODIES")
  local file = assert(io.open(path or "", "r"), "WRK_BODIES names no readable file")
  for line in file:lines() do
    local count, body = line:match("^(%d+)\t(.+)$")
    if body then
      bodies[#bodies + 1] = body
      characters = characters + tonumber(count)
    end
  end
  file:close()
  assert(#bodies > 0, "no request in " .. path)
end

local started = 0
local next_body = 1

function setup(thread)
  thread:set("first", started)
  started = started + 1
end

-- Every request is formatted once, so that wrk spends its time sending.
local formatted = {}

function init(args)
  next_body = (first * 7919) % #bodies + 1
  local headers = { ["Content-Type"] = "application/json" }
  for i, body in ipairs(bodies) do
    formatted[i] = wrk.format("POST", os.getenv("WRK_PATH") or "/v1/recognize", headers, body)
  end
end

function request()
  local r = formatted[next_body]
  next_body = next_body % #bodies + 1
  return r
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "SUMMARY requests=%d seconds=%.3f chars_per_request=%.2f p50_ms=%.3f p99_ms=%.3f " ..
    "non2xx=%d connect=%d read=%d write=%d timeout=%d\n",
    summary.requests, summary.duration / 1e6, characters / #bodies,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.status, e.connect, e.read, e.write, e.timeout))
end
