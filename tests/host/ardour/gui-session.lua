-- A session for looking at Morvane's editor in Ardour's own windows: one stereo track with the VST3
-- and the LV2 inserted, saved, then closed. Environment: AG_DIR, AG_NAME, AG_URI (the LV2's URI).
local function say (text)
	print (text)
	io.stdout:flush ()
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
local s = create_session (os.getenv ("AG_DIR"), os.getenv ("AG_NAME"), 48000)
assert (s, "create_session failed")
local track = s:new_audio_track (2, 2, nil, 1, "Input", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true, false):front ()

local function insert (ptype, match)
	for pi in ARDOUR.LuaAPI.list_plugins ():iter () do
		if pi.type == ptype and match (pi) then
			local proc = ARDOUR.LuaAPI.new_plugin (s, pi.unique_id, ptype, "")
			assert (not proc:isnil (), "could not instantiate " .. pi.name)
			assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "could not insert " .. pi.name)
			say ("AG-INSERTED " .. proc:display_name ())
			return
		end
	end
	error ("not listed by Ardour")
end

local uri = os.getenv ("AG_URI")
insert (ARDOUR.PluginType.LV2, function (pi) return pi.unique_id == uri end)
insert (ARDOUR.PluginType.VST3, function (pi) return pi.name == "Morvane" end)

s:save_state ("", false, false, false, false, false)
say ("AG-SAVED")
close_session ()
