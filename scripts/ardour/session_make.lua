-- ardour7-lua session_make.lua SESSION_FOLDER: a new session at 48 kHz on
-- the dummy backend with one stereo track that holds Tamberlyn twice, the
-- VST3 first and the LV2 second; the transport rolls for a second, then the
-- session is saved and closed.
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (arg[1], "tamberlyn", 48000)
assert (s, "cannot create the session")
local t = s:new_audio_track (2, 2, nil, 1, "Song", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
for i, kind in ipairs ({ "VST3", "LV2" }) do
  local p = ARDOUR.LuaAPI.new_plugin (s, "Tamberlyn", ARDOUR.PluginType[kind], "")
  assert (not p:isnil (), "no " .. kind .. " plug-in")
  assert (t:add_processor_by_index (p, i - 1, nil, true) == 0, "cannot add the " .. kind .. " plug-in")
end
s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
assert (s:save_state ("", false, false, false, false, false) == 0, "cannot save")
close_session ()
