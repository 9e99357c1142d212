-- ardour7-lua session_restore.lua SESSION_FOLDER: loads the session that
-- session_make.lua saved, lists the restored plug-ins, expects both, and
-- saves the restored state again as the snapshot "restored".
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (arg[1], "tamberlyn")
assert (s, "cannot load the session")
local found = {}
for r in s:get_routes ():iter () do
  local i = 0
  while true do
    local proc = r:nth_plugin (i)
    if proc:isnil () then break end
    local pi = proc:to_insert ()
    print ("restored:", r:name (), pi:name (), pi:type ())
    found[#found + 1] = pi:name ()
    i = i + 1
  end
end
assert (#found == 2, "expected the two Tamberlyn plug-ins, found " .. #found)
assert (s:save_state ("restored", false, false, false, false, false) == 0, "cannot save the restored state")
close_session ()
