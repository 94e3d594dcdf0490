-- wrk script of bench/load.py: each request is drawn at random from a list
-- file, one "path<TAB>range" per line (range empty for a whole answer); a
-- line "Cookie: ..." gives the session cookie sent on /api/ paths.
--
--   ZZ_LOAD_MODE=browse  answers must be 200 and not a Subsonic failure
--                        envelope (JSON or XML)
--   ZZ_LOAD_MODE=range   answers must be 206 with the bytes their
--                        Content-Range names
--   ZZ_LOAD_MODE=stream  whole songs; bodies are not handed to Lua (wrk
--                        itself counts statuses above 399), so the reads
--                        stay as cheap as wrk's own
--
-- ZZ_THINK_MS=N (N > 0) makes each client pause between 0 and 2N ms before
-- each request, as an application or a person would; wrk times a request
-- from the moment it is written, so the pause is not in the latency.
--
-- Usage: ZZ_LOAD_MODE=browse wrk ... -s bench/load.lua URL -- requests.tsv
-- done() prints one line "zz-load key=value ..." for the driver.

local mode = os.getenv("ZZ_LOAD_MODE") or "browse"
local think = tonumber(os.getenv("ZZ_THINK_MS") or "0")
local threads = {}
local lines = {}
local cookie = nil

function setup(thread)
  threads[#threads + 1] = thread
  thread:set("seed", #threads)
end

function init(args)
  local f = assert(io.open(args[1], "r"))
  for line in f:lines() do
    if line:sub(1, 8) == "Cookie: " then
      cookie = line:sub(9)
    elseif line ~= "" then
      local path, range = line:match("^([^\t]*)\t?(.*)$")
      lines[#lines + 1] = { path = path, range = range }
    end
  end
  f:close()
  math.randomseed(seed * 7919 + os.time())
  unexpected = 0
  codes = {}
end

function request()
  local r = lines[math.random(#lines)]
  local headers = {}
  if cookie and r.path:sub(1, 5) == "/api/" then
    headers["Cookie"] = cookie
  end
  if r.range ~= "" then
    headers["Range"] = "bytes=" .. r.range
  end
  return wrk.format("GET", r.path, headers)
end

if think > 0 then
  function delay()
    return math.random(0, 2 * think)
  end
end

-- A Subsonic failure envelope, in JSON or XML. Such an envelope holds the
-- fixed members, a code and a short message, so only short bodies are
-- searched; answers of tens of KiB are not scanned twice per request.
function failedEnvelope(body)
  return #body < 4096 and (body:find('"status":"failed"', 1, true) or
                           body:find('status="failed"', 1, true)) ~= nil
end

if mode ~= "stream" then
  function response(status, headers, body)
    local key = tostring(status)
    codes[key] = (codes[key] or 0) + 1
    if mode == "range" then
      -- The Lua state serves all of a thread's connections, so the answer is
      -- checked against its own Content-Range rather than the request.
      local first, final = nil, nil
      for k, v in pairs(headers) do
        if k:lower() == "content-range" then
          first, final = v:match("^bytes (%d+)-(%d+)/%d+$")
        end
      end
      if status ~= 206 or not first or #body ~= tonumber(final) - tonumber(first) + 1 then
        unexpected = unexpected + 1
      end
    elseif status ~= 200 or failedEnvelope(body) then
      unexpected = unexpected + 1
    end
  end
end

function done(summary, latency, requests)
  local bad, all = 0, {}
  for _, t in ipairs(threads) do
    bad = bad + (t:get("unexpected") or 0)
    for k, v in pairs(t:get("codes") or {}) do
      all[k] = (all[k] or 0) + v
    end
  end
  local parts = {}
  for k, v in pairs(all) do
    parts[#parts + 1] = k .. ":" .. v
  end
  table.sort(parts)
  local e = summary.errors
  io.write(string.format(
    "zz-load mode=%s requests=%d bytes=%d connect=%d read=%d write=%d status=%d timeout=%d " ..
    "unexpected=%d p50_us=%d p90_us=%d p99_us=%d max_us=%d codes=%s\n",
    mode, summary.requests, summary.bytes, e.connect, e.read, e.write, e.status, e.timeout,
    bad, latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    table.concat(parts, ",")))
end
