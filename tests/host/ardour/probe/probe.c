/* A pass-through LV2 plug-in that logs what Ardour hands an LV2 in every run(): the block length, the
 * free-wheeling flag, an automatable control ("Gain", unused) and every time:Position message (frame,
 * speed, tempo). It shows what a plug-in sees around an export, a stop or an automation point.
 *
 *   mkdir -p /tmp/probe/probe.lv2 && cp manifest.ttl probe.ttl /tmp/probe/probe.lv2/
 *   cc -O1 -shared -fPIC -o /tmp/probe/probe.lv2/probe.so probe.c
 *
 * Then run ../export.lua with LV2_PATH=/tmp/probe, HC_PROBE_LOG=FILE and a job whose plugin is
 * { type = "LV2", uri = "urn:hostcheck:probe", name = "HC Probe" } (params = {}, and automation on
 * "Gain" to make Ardour split its cycles).
 */
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/urid/urid.h>
#include <lv2/time/time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    const float* in[2]; float* out[2]; const LV2_Atom_Sequence* control; const float* fw; const float* gain;
    LV2_URID pos, frame, speed, bpm, bar, barbeat, object, blank, flt, dbl, lng, integer;
    FILE* log; long block; long total;
} Probe;

static LV2_Handle inst(const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f) {
    Probe* p = calloc(1, sizeof(Probe));
    LV2_URID_Map* map = NULL;
    for (int i = 0; f[i]; ++i) if (!strcmp(f[i]->URI, LV2_URID__map)) map = f[i]->data;
    if (!map) { free(p); return NULL; }
    p->pos = map->map(map->handle, LV2_TIME__Position);
    p->frame = map->map(map->handle, LV2_TIME__frame);
    p->speed = map->map(map->handle, LV2_TIME__speed);
    p->bpm = map->map(map->handle, LV2_TIME__beatsPerMinute);
    p->bar = map->map(map->handle, LV2_TIME__bar);
    p->barbeat = map->map(map->handle, LV2_TIME__barBeat);
    p->object = map->map(map->handle, LV2_ATOM__Object);
    p->blank = map->map(map->handle, LV2_ATOM__Blank);
    p->flt = map->map(map->handle, LV2_ATOM__Float);
    p->dbl = map->map(map->handle, LV2_ATOM__Double);
    p->lng = map->map(map->handle, LV2_ATOM__Long);
    p->integer = map->map(map->handle, LV2_ATOM__Int);
    const char* path_env = getenv("HC_PROBE_LOG");
    p->log = fopen(path_env ? path_env : "/tmp/hc-probe.log", "a");
    return p;
}
static void connect(LV2_Handle h, uint32_t port, void* data) {
    Probe* p = h;
    switch (port) {
    case 0: p->in[0] = data; break; case 1: p->in[1] = data; break;
    case 2: p->out[0] = data; break; case 3: p->out[1] = data; break;
    case 4: p->control = data; break; case 5: p->fw = data; break; case 6: p->gain = data; break;
    }
}
static double num(Probe* p, const LV2_Atom* a) {
    if (!a) return -1e99;
    if (a->type == p->flt) return ((const LV2_Atom_Float*)a)->body;
    if (a->type == p->dbl) return ((const LV2_Atom_Double*)a)->body;
    if (a->type == p->lng) return (double)((const LV2_Atom_Long*)a)->body;
    if (a->type == p->integer) return ((const LV2_Atom_Int*)a)->body;
    return -2e99;
}
static void run(LV2_Handle h, uint32_t n) {
    Probe* p = h;
    double peak = 0;
    for (int c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < n; ++i) { float v = p->in[c][i]; if (v < 0) v = -v; if (v > peak) peak = v; }
        if (p->out[c] != p->in[c]) memcpy(p->out[c], p->in[c], n * sizeof(float));
    }
    fprintf(p->log, "run %ld n=%u at=%ld fw=%g g=%g peak=%.3g", p->block++, n, p->total, p->fw ? *p->fw : -1.0, p->gain ? *p->gain : -1.0, peak);
    p->total += n;
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
        const LV2_Atom_Object* o = (const LV2_Atom_Object*)&ev->body;
        if ((o->atom.type == p->object || o->atom.type == p->blank) && o->body.otype == p->pos) {
            const LV2_Atom *fr = NULL, *sp = NULL, *bp = NULL, *bb = NULL;
            lv2_atom_object_get(o, p->frame, &fr, p->speed, &sp, p->bpm, &bp, p->barbeat, &bb, 0);
            fprintf(p->log, " | pos@%ld frame=%.0f speed=%g bpm=%g barBeat=%g", (long)ev->time.frames, num(p, fr), num(p, sp), num(p, bp), num(p, bb));
        }
    }
    fprintf(p->log, "\n");
    fflush(p->log);
}
static void cleanup(LV2_Handle h) { Probe* p = h; if (p->log) fclose(p->log); free(p); }
static const LV2_Descriptor desc = { "urn:hostcheck:probe", inst, connect, NULL, run, NULL, cleanup, NULL };
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t i) { return i == 0 ? &desc : NULL; }
