#!/usr/bin/python3
"""Stimuli, session editing and measurements for scripts/host-check (Morvane inside Ardour)."""
import struct
import sys
import uuid
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
SUPERCLOCK = 282240000  # Ardour 7's superclock rate: audio positions are written as a<superclocks>


# ---------------------------------------------------------------- WAV files
def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real format tag starts the sub-format GUID
                fmt = (struct.unpack("<H", chunk[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        x = np.frombuffer(body, dtype="<f4").astype(np.float64)
    elif tag == 3 and bits == 64:
        x = np.frombuffer(body, dtype="<f8")
    elif tag == 1 and bits == 16:
        x = np.frombuffer(body, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    elif tag == 1 and bits == 32:
        x = np.frombuffer(body, dtype="<i4") / 2147483648.0
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag}/{bits}")
    return x.reshape(-1, channels), rate


def write_wav(path, x, rate=RATE):
    x = np.asarray(x, dtype="<f4")
    if x.ndim == 1:
        x = x[:, None]
    body = x.tobytes()
    ch = x.shape[1]
    head = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(body)) + b"WAVE"
    head += b"fmt " + struct.pack("<IHHIIHH", 16, 3, ch, rate, rate * ch * 4, ch * 4, 32)
    head += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as f:
        f.write(head + body)


# ---------------------------------------------------------------- stimuli
BURST_START, BURST_LEN, BURST_PERIOD, BURSTS, NOISE_TAIL = 0.5, 0.4, 2.0, 4, 2.5


def burst_starts():
    return [BURST_START + i * BURST_PERIOD for i in range(BURSTS)]


def make_noise(path):
    """Noise bursts with rests: the same burst on both channels, a different burst each time."""
    rng = np.random.default_rng(90)
    total = int(round((BURST_START + BURSTS * BURST_PERIOD + NOISE_TAIL) * RATE))
    x = np.zeros(total)
    n = int(round(BURST_LEN * RATE))
    ramp = int(0.002 * RATE)
    env = np.ones(n)
    env[:ramp] = np.linspace(0.0, 1.0, ramp)
    env[-ramp:] = np.linspace(1.0, 0.0, ramp)
    for t in burst_starts():
        i = int(round(t * RATE))
        x[i:i + n] = 0.1 * rng.standard_normal(n) * env
    write_wav(path, np.stack([x, x], axis=1))


def pad_stereo(src, dst, tail):
    """A 48 kHz file as stereo with tail seconds of silence after it, so the throws ring out."""
    x, rate = read_wav(src)
    if rate != RATE:
        raise ValueError(f"{src}: {rate} Hz, expected {RATE}")
    if x.shape[1] == 1:
        x = np.repeat(x, 2, axis=1)
    x = np.concatenate([x, np.zeros((int(tail * RATE), 2))])
    write_wav(dst, x)


# ---------------------------------------------------------------- session editing
def embed(session_file, wav):
    """Puts WAV on the one track's playlist at 0 as an embedded stereo region."""
    x, _ = read_wav(wav)
    frames = x.shape[0]
    tree = ET.parse(session_file)
    root = tree.getroot()
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    sources = root.find("Sources")
    sids = []
    for ch in range(2):
        sid = new_id()
        sids.append(sid)
        ET.SubElement(sources, "Source", {
            "name": wav, "type": "audio", "flags": "", "id": sid, "captured-for": "", "take-id": "",
            "channel": str(ch), "origin": wav, "gain": "1"})
    length = f"a{frames * (SUPERCLOCK // RATE)}@a0"  # a duration carries its position
    attrs = {
        "name": "input", "start": "a0", "length": length, "position": "a0", "beat": "0",
        "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "ancestral-start": "a0",
        "ancestral-length": length, "stretch": "1", "shift": "1", "scale-amplitude": "1",
        "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0",
        "fade-out-active": "0", "whole-file": "1", "import": "0", "external": "1", "sync-position": "a0",
        "layer": "0", "type": "audio", "opaque": "1", "locked": "0", "video-locked": "0", "automatic": "0",
        "channels": "2", "source-0": sids[0], "source-1": sids[1], "master-source-0": sids[0],
        "master-source-1": sids[1]}
    whole = dict(attrs, id=new_id())
    ET.SubElement(root.find("Regions"), "Region", whole)
    placed = dict(attrs, id=new_id(), **{"whole-file": "0"})
    playlist = root.find("Playlists").find("Playlist")
    ET.SubElement(playlist, "Region", placed)
    root.set("id-counter", str(next_id + 1))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
    print(frames)


# ---------------------------------------------------------------- measurements
def db(x):
    return 20.0 * np.log10(max(x, 1e-30))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)))) if x.size else 0.0


def rests(x, floor_db=-60.0, min_len=0.3):
    """The silent stretches of a stereo signal (at least min_len s) after the first sound, in samples."""
    frame = int(0.005 * RATE)
    n = x.shape[0] // frame
    level = np.sqrt(np.mean(np.square(x[:n * frame]).reshape(n, -1), axis=1))
    loud = level > 10 ** (floor_db / 20.0)
    out, start = [], None
    first = int(np.argmax(loud))
    for i in range(first, n):
        if not loud[i] and start is None:
            start = i
        elif loud[i] and start is not None:
            if (i - start) * frame >= min_len * RATE:
                out.append((start * frame, i * frame))
            start = None
    if start is not None and (n - start) * frame >= min_len * RATE:
        out.append((start * frame, n * frame))
    return out


def first_throw_db(wet, x):
    """RMS of the wet signal over the first rest of the input, in dBFS."""
    a, b = rests(x)[0]
    return db(rms(wet[a:b]))


def _peak_lag(seg, burst, lo, hi):
    """The lag in [lo, hi) (samples, interpolated) where seg best matches burst, and the gain there."""
    n = len(burst)
    size = 1 << int(np.ceil(np.log2(len(seg) + n)))
    c = np.fft.irfft(np.fft.rfft(seg, size) * np.conj(np.fft.rfft(burst, size)), size)[lo:hi]
    k = int(np.argmax(np.abs(c)))
    lag = float(lo + k)
    if 0 < k < len(c) - 1:
        y0, y1, y2 = np.abs(c[k - 1:k + 2])
        den = y0 - 2 * y1 + y2
        if den != 0:
            lag += 0.5 * (y0 - y2) / den
    return lag, db(abs(c[k]) / float(np.dot(burst, burst)))


def echo_lags(wet, x, period):
    """Per burst: the lags (samples) of the first two repeats of the burst in the wet signal and the
    gain (dB) of the first."""
    out = []
    n = int(round(BURST_LEN * RATE))
    for t in burst_starts():
        i = int(round(t * RATE))
        burst = x[i:i + n].sum(axis=1)
        seg = wet[i:i + int(BURST_PERIOD * RATE)].sum(axis=1)
        first, gain = _peak_lag(seg, burst, int(period * 0.5), int(period * 1.5))
        second, _ = _peak_lag(seg, burst, int(first + period * 0.5), int(first + period * 1.5))
        out.append((first, second, gain))
    return out


def best_lag(a, b, span=4096):
    """The shift of b (samples) that best lines it up with a."""
    a, b = a.sum(axis=1), b.sum(axis=1)
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    c = np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)
    c = np.concatenate([c[-span:], c[:span + 1]])
    return int(np.argmax(np.abs(c))) - span


class Report:
    def __init__(self, fmt):
        self.fmt, self.failed = fmt, 0

    def line(self, ok, check, text):
        print(f"{'PASS' if ok else 'FAIL'} [{self.fmt}] {check}: {text}", flush=True)
        self.failed += 0 if ok else 1


def load(path, frames):
    x, rate = read_wav(path)
    if rate != RATE:
        raise ValueError(f"{path}: {rate} Hz")
    if x.shape[0] < frames:
        x = np.concatenate([x, np.zeros((frames - x.shape[0], x.shape[1]))])
    return x[:frames]


def analyse(opts):
    """Checks one session of one format; prints a line per check and returns the number of failures."""
    r = Report(opts["format"] + " " + opts["session"])
    x, _ = read_wav(opts["input"])
    frames = x.shape[0]
    get = lambda key: load(opts[key], frames) if opts.get(key) else None
    render, export, repeat, stopped = get("render"), get("export"), get("repeat"), get("stopped")
    wet_render = render - x
    wet_level = rms(wet_render)
    throw_render = first_throw_db(wet_render, x)

    if opts.get("bursts"):
        # Repeats follow each other at the synced time; the first comes that plus the character
        # stage's fixed delay after the burst, as in the renderer.
        period = EIGHTH
        ms = lambda samples: samples / RATE * 1000.0
        want = echo_lags(wet_render, x, period)
        got = echo_lags(export - x, x, period)
        spacing = [b - a for a, b, _ in got]
        off_grid = max(abs(ms(s - period)) for s in spacing)
        off_first = max(abs(ms(a - w[0])) for (a, _, _), w in zip(got, want))
        level_gap = got[0][2] - want[0][2]
        r.line(off_grid <= 3.0 and off_first <= 3.0 and abs(level_gap) <= 3.0, "synced echoes on the tempo grid",
               "repeat to repeat " + "/".join(f"{ms(s):.1f}" for s in spacing) + f" ms (grid {ms(period):.1f} ms, "
               f"worst {off_grid:.1f} ms off); first repeat " + "/".join(f"{ms(a):.1f}" for a, _, _ in got)
               + f" ms after the bursts (renderer {ms(want[0][0]):.1f} ms, worst {off_first:.1f} ms off); "
               f"first repeat {got[0][2]:+.1f} dB vs renderer {want[0][2]:+.1f} dB ({level_gap:+.1f} dB); "
               "limits 3 ms and 3 dB")

    throw = first_throw_db(export - x, x)
    r.line(abs(throw - throw_render) <= 1.0, "first throw matches the renderer",
           f"{throw:.2f} dBFS vs renderer {throw_render:.2f} dBFS ({throw - throw_render:+.2f} dB, limit 1)")

    if stopped is not None:
        throw_s = first_throw_db(stopped - x, x)
        r.line(abs(throw_s - throw_render) <= 1.0, "export 0.3 s after a stop keeps the first throw",
               f"{throw_s:.2f} dBFS vs renderer {throw_render:.2f} dBFS ({throw_s - throw_render:+.2f} dB, limit 1)")

    if repeat is not None:
        diff = rms(export - repeat)
        wet = rms(export - x)
        rel = db(diff) - db(wet) if diff > 0 else float("-inf")
        text = "identical" if diff == 0 else f"{rel:.1f} dB"
        r.line(rel <= -90.0, "two exports null",
               f"difference {text} below the wet (limit -90 dB; wet {db(wet):.1f} dBFS)")

    diff = rms(export - render)
    rel = db(diff) - db(wet_level) if diff > 0 else float("-inf")
    lag = best_lag(export - x, wet_render) if rel > -60.0 else 0
    r.line(rel <= -60.0, "export nulls against the renderer",
           f"difference {rel:.1f} dB below the wet (limit -60 dB; wet {db(wet_level):.1f} dBFS"
           + (f"; best alignment {lag:+d} samples)" if lag else ")"))
    return r.failed



# ---------------------------------------------------------------- Ardour jobs
URI = "https://quillfen.example/plugins/morvane"
# (ID, name, value in the parameter's units, value normalised as the VST3 shows it)
SETTINGS = [("routing", "Routing", 0, 0.0),       # Delay: the wet is echoes only
            ("delaySync", "Delay Time", 4, 4 / 9)]  # 1/8
RENDER_SETTINGS = ["routing=Delay", "delaySync=1/8"]  # the same, for morvane-render
BPM = 90  # anything but 120, so that a plug-in that misses the host tempo shows it
EIGHTH = RATE * 60.0 / BPM / 2.0  # samples
# Verb Mix moves under automation so that Ardour splits its cycles; with the Delay routing it is not heard.
AUTOMATION = ("verbMix", "Verb Mix", 100.0,
              [(0.0, 65.0), (0.7, 20.0), (1.3, 80.0), (2.1, 35.0), (2.9, 90.0), (3.6, 10.0), (4.4, 65.0),
               (5.35, 30.0), (6.2, 75.0), (7.45, 50.0), (8.8, 65.0)])


def lua_string(v):
    return '"' + str(v).replace("\\", "\\\\").replace('"', '\\"') + '"'


def job_config(opts):
    """Writes the Lua table that export.lua reads."""
    fields = [f"dir = {lua_string(opts['dir'])}", f"name = {lua_string(opts['name'])}",
              f"folder = {lua_string(opts['folder'])}", f"file = {lua_string(opts['file'])}",
              f"frames = {int(opts['frames'])}"]
    fmt = opts.get("plugin", "")
    if fmt:
        vst3 = fmt == "VST3"
        fields.append(f"plugin = {{ type = {lua_string(fmt)}, uri = {lua_string(URI)}, name = \"Morvane\" }}")
        params = []
        for pid, name, value, norm in SETTINGS:
            params.append(f"{{ name = {lua_string(name)}, symbol = {lua_string('property-' + URI + ':' + pid)}, "
                          f"value = {norm if vst3 else value!r} }}")
        fields.append("params = { " + ", ".join(params) + " }")
        pid, name, scale, points = AUTOMATION
        pts = ", ".join(f"{{ {int(round(t * RATE))}, {v / scale if vst3 else v!r} }}" for t, v in points)
        fields.append(f"automation = {{ name = {lua_string(name)}, "
                      f"symbol = {lua_string('property-' + URI + ':' + pid)}, points = {{ {pts} }} }}")
    if opts.get("roll"):
        fields.append(f"roll = {float(opts['roll'])}")
        fields.append(f"stop_wait = {float(opts.get('stop_wait', 0.3))}")
    with open(opts["out"], "w") as f:
        f.write("job = {\n  " + ",\n  ".join(fields) + "\n}\n")


def roll_seconds(wav):
    """How long to play before the stop: into the middle of the first throw."""
    x, _ = read_wav(wav)
    a, b = rests(x)[0]
    print(f"{(a + b) / 2 / RATE:.3f}")


def sanity(opts):
    """The measuring chain itself: a dry export is the input, and the renderer repeats itself."""
    x, _ = read_wav(opts["input"])
    frames = x.shape[0]
    dry = load(opts["dry"], frames)
    ok = True
    err = float(np.max(np.abs(dry - x)))
    line = f"dry export equals the input (largest difference {err:.2g})"
    print(("ok   " if err < 1e-6 else "BAD  ") + f"[{opts['session']}] {line}")
    ok &= err < 1e-6
    if opts.get("render2"):
        a, b = load(opts["render"], frames), load(opts["render2"], frames)
        d = rms(a - b)
        rel = db(d) - db(rms(a - x)) if d > 0 else float("-inf")
        print(("ok   " if rel <= -120 else "BAD  ") + f"[{opts['session']}] renderer repeats itself "
              f"({'identical' if d == 0 else f'{rel:.1f} dB'})")
        ok &= rel <= -120
    return 0 if ok else 1


def options(args):
    return dict(a.split("=", 1) for a in args)

def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "noise":
        make_noise(args[0])
    elif cmd == "pad":
        pad_stereo(args[0], args[1], float(args[2]))
    elif cmd == "embed":
        embed(args[0], args[1])
    elif cmd == "job":
        job_config(options(args))
    elif cmd == "bpm":
        print(BPM)
    elif cmd == "render-args":
        pid, _, _, points = AUTOMATION
        print("\n".join(["--bpm", str(BPM)] + [a for v in RENDER_SETTINGS for a in ("--set", v)]
                        + ["--automate", pid + "=" + ",".join(f"{t:g}:{v:g}" for t, v in points)]))
    elif cmd == "roll":
        roll_seconds(args[0])
    elif cmd == "sanity":
        sys.exit(sanity(options(args)))
    elif cmd == "analyse":
        sys.exit(min(analyse(options(args)), 100))
    else:
        raise SystemExit(f"unknown command {cmd}")


if __name__ == "__main__":
    main()
