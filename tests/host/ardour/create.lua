-- Creates an empty 48 kHz session with one stereo track routed to the master, at the tempo given.
-- Environment: HC_DIR, HC_NAME, HC_BPM.
local dir, name = os.getenv ("HC_DIR"), os.getenv ("HC_NAME")
local bpm = tonumber (os.getenv ("HC_BPM"))

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")

local s = create_session (dir, name, 48000)
assert (s, "create_session failed")

local tm = Temporal.TempoMap.fetch_writable ()
tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (tm)

local tracks = s:new_audio_track (2, 2, nil, 1, "Input", ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front ()
-- Auto-connect may not have run before the save, and an unconnected track exports silence.
local out = track:output ()
out:disconnect_all (nil)
for c = 0, 1 do
	out:audio (c):connect ("Master/audio_in " .. (c + 1))
end

s:save_state ("", false, false, false, false, false)
print ("HC-CREATED " .. track:name ())
close_session ()
