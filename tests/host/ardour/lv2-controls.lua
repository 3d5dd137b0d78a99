-- Morvane's LV2 (and the patch probe, when it is on LV2_PATH) inserted on a track of a new session,
-- as Ardour lists and shows them. Environment: AL_DIR (a folder for the session), AL_URI (Morvane's
-- LV2 URI), AL_PRESET (a factory route to load), AL_PROBE (the probe's URI, or empty).
-- Prints AL-CATEGORY, AL-CONTROL (name, value, default, range), AL-PRESET, AL-PROBE and AL-DONE lines.
local function say (text)
	print (text)
	io.stdout:flush ()
end

local uri, preset, probe_uri = os.getenv ("AL_URI"), os.getenv ("AL_PRESET"), os.getenv ("AL_PROBE") or ""

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
local s = create_session (os.getenv ("AL_DIR"), "lv2", 48000)
assert (s, "create_session failed")
local track = s:new_audio_track (2, 2, nil, 1, "Input", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true, false):front ()

local function insert (want)
	for pi in ARDOUR.LuaAPI.list_plugins ():iter () do
		if pi.type == ARDOUR.PluginType.LV2 and pi.unique_id == want then
			say (string.format ("AL-CATEGORY %s %s", want, pi.category))
			local proc = ARDOUR.LuaAPI.new_plugin (s, pi.unique_id, ARDOUR.PluginType.LV2, "")
			assert (not proc:isnil (), "could not instantiate " .. want)
			assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "could not insert " .. want)
			return proc
		end
	end
	error ("not listed by Ardour: " .. want)
end

-- Values of the property controls (the LV2's parameters), as the generic editor and the automation
-- lanes read them.
local function dump (proc, tag)
	local auto = proc:to_automatable ()
	for p in auto:all_automatable_params ():iter () do
		local c = auto:automation_control (p, false)
		if not c:isnil () and c:name ():find ("^property%-") then
			local d = c:desc ()
			say (string.format ("%s %s %.9g %.9g %.9g %.9g", tag, c:name ():sub (10), c:get_value (),
			                    d.normal, d.lower, d.upper))
		end
	end
end

local morvane = insert (uri)
local probe = probe_uri ~= "" and insert (probe_uri) or nil
-- Let the engine run the plug-ins for a while: the probe reports its value in every cycle.
ARDOUR.LuaAPI.usleep (500000)
dump (morvane, "AL-CONTROL")

local plugin = morvane:to_insert ():plugin (0)
local record = plugin:preset_by_label (preset)
assert (record and record.valid, "no factory preset " .. preset)
say (string.format ("AL-PRESET %s loaded=%s", preset, tostring (plugin:load_preset (record))))
ARDOUR.LuaAPI.usleep (500000)
dump (morvane, "AL-AFTER-PRESET")
if probe then
	dump (probe, "AL-PROBE")
end
say ("AL-DONE")
