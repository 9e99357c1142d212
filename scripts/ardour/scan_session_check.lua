-- ardour7-lua scan_session_check.lua SESSION_FOLDER: loads the session that
-- scripts/ardour_scan_under_xvfb.py made, prints its tempo and meter at the
-- start, the track's region with its peak and the plug-in with its input
-- pins, and saves the session again in Ardour's own words.
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (arg[1], "tamberlyn")
assert (s, "cannot load the session")
local tm = Temporal.TempoMap.read ()
local zero = Temporal.timepos_t (0)
print ("tempo:", tm:tempo_at (zero):quarter_notes_per_minute (), "meter:",
       tm:meter_at (zero):divisions_per_bar (), tm:meter_at (zero):note_value ())
local t = s:route_by_name ("Song"):to_track ()
assert (not t:isnil (), "no track Song")
for r in t:playlist ():region_list ():iter () do
  local ar = r:to_audioregion ()
  -- The peak says Ardour reads the song's samples from the sources.
  print ("region:", r:name (), r:position ():samples (), r:length ():samples (), ar:n_channels (),
         ar:maximum_amplitude (nil))
end
local pi = t:nth_plugin (0):to_insert ()
-- Which of the track's two channels feeds each of the plug-in's input pins
-- ("-": none, so Ardour gives the pin silence): the main pair the track,
-- the side-chain pair nothing.
local audio = ARDOUR.DataType ("audio")
local pins = {}
for i = 0, pi:natural_input_streams ():n_audio () - 1 do
  local from = pi:input_map (0):get (audio, i)
  pins[#pins + 1] = i .. ":" .. (from < pi:input_streams ():n_audio () and tostring (from) or "-")
end
print ("plugin:", pi:name (), table.concat (pins, " "), "sidechain:", pi:has_sidechain ())
assert (s:save_state ("", false, false, false, false, false) == 0, "cannot save")
close_session ()
