-- ardour7-lua scan_session_make.lua SESSION_FOLDER RATE FORMAT: a new session
-- at RATE on the dummy backend, 140 BPM in 4/4 from its start, with one
-- stereo track "Song" that holds Tamberlyn in FORMAT ("VST3" or "LV2") after
-- its disk reader; saved and closed. The song's region is added to the saved
-- file afterwards (headless Ardour has no importer).
AudioEngine:set_backend ("None (Dummy)", "", "")
local rate = tonumber (arg[2])
local s = create_session (arg[1], "tamberlyn", rate)
assert (s, "cannot create the session")

local tm = Temporal.TempoMap.fetch_writable ()
tm:set_tempo (Temporal.Tempo (140, 140, 4), Temporal.timepos_t (0))
tm:set_meter (Temporal.Meter (4, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (tm)

local t = s:new_audio_track (2, 2, nil, 1, "Song", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local p = ARDOUR.LuaAPI.new_plugin (s, "Tamberlyn", ARDOUR.PluginType[arg[3]], "")
assert (not p:isnil (), "no " .. arg[3] .. " plug-in")
assert (t:add_processor_by_index (p, 0, nil, true) == 0, "cannot add the " .. arg[3] .. " plug-in")
assert (s:save_state ("", false, false, false, false, false) == 0, "cannot save")
close_session ()
