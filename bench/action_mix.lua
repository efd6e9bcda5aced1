-- wrk script: POST /api/action with a fixed mix of actions, taken in turn by each connection.
-- Adds and removes the same times, so the timetable stays the same size however long it runs.
local bodies = {
  '{"op":"add_time","day":"monday","time":"7:05"}',
  '{"op":"toggle_time","day":"monday","time":"07:05","enabled":false}',
  '{"op":"remove_time","day":"monday","time":"07:05"}',
  '{"op":"set_volume","value":40}',
  '{"op":"toggle_day","day":"friday","enabled":true}',
  '{"op":"add_holiday","date":"2031-09-01"}',
  '{"op":"remove_holiday","date":"2031-09-01"}',
  '{"op":"no_such_op"}',
}
local n = 0

request = function()
  n = n + 1
  local body = bodies[(n % #bodies) + 1]
  return wrk.format("POST", "/api/action", {
    ["Host"] = "127.0.0.1",
    ["Content-Type"] = "application/json",
    ["Content-Length"] = tostring(#body),
  }, body)
end
