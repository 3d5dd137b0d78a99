-- One export of a host-check session, in a process of its own (Ardour 7.3 is not reliable doing two).
-- HC_CONFIG names a Lua file that sets the table `job`:
--   dir, name            the session
--   plugin               nil for a dry export, else { type = "LV2" | "VST3", uri = ..., name = ... }
--   params               { { name = "Delay Time", symbol = "property-URI:delaySync", value = v }, ... }
--                        (the VST3's controls go by name, the LV2's properties by symbol)
--                        (value in the control's own units: normalised for the VST3)
--   automation           nil or { name = ..., symbol = ..., points = { { sample, value }, ... } }
--   roll, stop_wait      optional: play this many seconds, stop, wait stop_wait seconds, then export
--   folder, file, frames the export (float WAV of frames samples from 0)
dofile (os.getenv ("HC_CONFIG"))

-- Flushed at once, so that a crash later on still leaves the log of how far the step got.
local function say (text)
	print (text)
	io.stdout:flush ()
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
local s = load_session (job.dir, job.name)
assert (s, "load_session failed")
say ("HC-LOADED")

local function find_control (proc, want)
	local auto = proc:to_automatable ()
	for p in auto:all_automatable_params ():iter () do
		local c = auto:automation_control (p, false)
		if not c:isnil () and (c:name () == want.name or c:name () == want.symbol) then
			return c, c:name ()
		end
	end
	error ("no control " .. want.name)
end

local track = s:route_by_name ("Input")
assert (not track:isnil (), "no track")

if job.plugin then
	local ptype = job.plugin.type == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local info = nil
	for pi in ARDOUR.LuaAPI.list_plugins ():iter () do
		if pi.type == ptype and (pi.unique_id == job.plugin.uri or pi.name == job.plugin.name) then
			info = pi
		end
	end
	assert (info, "plug-in not found: " .. job.plugin.type)
	local proc = ARDOUR.LuaAPI.new_plugin (s, info.unique_id, ptype, "")
	assert (not proc:isnil (), "could not instantiate the plug-in")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "could not insert the plug-in")
	say ("HC-INSERTED " .. job.plugin.type)

	for _, want in ipairs (job.params or {}) do
		local c, symbol = find_control (proc, want)
		c:set_value (want.value, PBD.GroupControlDisposition.NoGroup)
		say (string.format ("HC-PARAM %s = %g (reads %g)", symbol, want.value, c:get_value ()))
	end
	if job.automation then
		local c, symbol = find_control (proc, job.automation)
		local al = c:alist ()
		al:clear_list ()
		for _, pt in ipairs (job.automation.points) do
			al:add (Temporal.timepos_t (pt[1]), pt[2], false, false)
		end
		c:set_automation_state (ARDOUR.AutoState.Play)
		say (string.format ("HC-AUTOMATION %s: %d points", symbol, #job.automation.points))
	end
end

if job.roll then
	s:goto_start (false)
	ARDOUR.LuaAPI.usleep (200000)
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (math.floor (job.roll * 1e6))
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (math.floor (job.stop_wait * 1e6))
	say (string.format ("HC-ROLLED %.2f s, stopped at sample %d", job.roll, s:transport_sample ()))
end

-- The exporter may double-free when this object goes away: keep it until the process exits.
hc_export = s:simple_export ()
assert (hc_export:set_preset ("3f6e2a51-8c7d-4b9a-a2e4-1d5c9b7e0f42"), "export preset not found")
hc_export:set_folder (job.folder)
hc_export:set_name (job.file)
hc_export:set_range (0, job.frames)
say ("HC-EXPORTING")
local ok = hc_export:run_export ()
say (ok and "HC-EXPORTED" or "HC-EXPORT-FAILED")
