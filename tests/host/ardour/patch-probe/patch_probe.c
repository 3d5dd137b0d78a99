/* An LV2 plug-in with one patch:writable float property ("Level") that does everything a plug-in can
 * to tell its host the property's value: it answers every patch:Get, and in every run() it sends
 * patch:Set Level = its value (42 until the host sets another). scripts/ardour-lv2 inserts it in
 * Ardour next to Morvane to see whether the host's control for a property follows what the plug-in
 * reports (Ardour 7.3's does not: its property controls show only values Ardour itself has set).
 * Every message it receives and the first run() are logged to PATCH_PROBE_LOG.
 *
 *   mkdir -p DIR/patch_probe.lv2 && cp manifest.ttl patch_probe.ttl DIR/patch_probe.lv2/
 *   cc -O1 -shared -fPIC -o DIR/patch_probe.lv2/patch_probe.so patch_probe.c
 */
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LEVEL_URI "urn:hostcheck:patchprobe#level"

typedef struct {
    const float* in[2]; float* out[2]; const LV2_Atom_Sequence* control; LV2_Atom_Sequence* notify;
    LV2_URID get, set, property, value, level, flt;
    LV2_Atom_Forge forge; FILE* log; float level_value; long runs;
} Probe;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f) {
    LV2_URID_Map* map = NULL;
    for (int i = 0; f[i]; ++i) if (!strcmp(f[i]->URI, LV2_URID__map)) map = f[i]->data;
    if (!map) return NULL;
    Probe* p = calloc(1, sizeof(Probe));
    p->get = map->map(map->handle, LV2_PATCH__Get);
    p->set = map->map(map->handle, LV2_PATCH__Set);
    p->property = map->map(map->handle, LV2_PATCH__property);
    p->value = map->map(map->handle, LV2_PATCH__value);
    p->level = map->map(map->handle, LEVEL_URI);
    p->flt = map->map(map->handle, LV2_ATOM__Float);
    lv2_atom_forge_init(&p->forge, map);
    p->level_value = 42.0f;
    const char* log_path = getenv("PATCH_PROBE_LOG");
    p->log = fopen(log_path ? log_path : "/tmp/patch-probe.log", "a");
    return p;
}

static void connect(LV2_Handle h, uint32_t port, void* data) {
    Probe* p = h;
    switch (port) {
    case 0: p->in[0] = data; break; case 1: p->in[1] = data; break;
    case 2: p->out[0] = data; break; case 3: p->out[1] = data; break;
    case 4: p->control = data; break; case 5: p->notify = data; break;
    }
}

static void say(Probe* p, const char* text, double v) {
    if (p->log) { fprintf(p->log, "%s %g (run %ld)\n", text, v, p->runs); fflush(p->log); }
}

static void run(LV2_Handle h, uint32_t n) {
    Probe* p = h;
    for (int c = 0; c < 2; ++c)
        if (p->out[c] && p->in[c] && p->out[c] != p->in[c]) memcpy(p->out[c], p->in[c], n * sizeof(float));
    if (p->runs++ == 0) say(p, "first-run", p->level_value);
    if (p->control) {
        LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
            if (!lv2_atom_forge_is_object_type(&p->forge, ev->body.type)) continue;
            const LV2_Atom_Object* obj = (const LV2_Atom_Object*)&ev->body;
            if (obj->body.otype == p->get) {
                say(p, "got patch:Get, answering level", p->level_value);
            } else if (obj->body.otype == p->set) {
                const LV2_Atom* prop = NULL; const LV2_Atom* val = NULL;
                lv2_atom_object_get(obj, p->property, &prop, p->value, &val, 0);
                if (prop && val && ((const LV2_Atom_URID*)prop)->body == p->level && val->type == p->flt) {
                    p->level_value = ((const LV2_Atom_Float*)val)->body;
                    say(p, "got patch:Set level", p->level_value);
                }
            }
        }
    }
    if (p->notify) {
        /* Every cycle, so the host hears the value whenever it listens. */
        const uint32_t capacity = p->notify->atom.size;
        lv2_atom_forge_set_buffer(&p->forge, (uint8_t*)p->notify, capacity);
        LV2_Atom_Forge_Frame seq, obj;
        lv2_atom_forge_sequence_head(&p->forge, &seq, 0);
        lv2_atom_forge_frame_time(&p->forge, 0);
        lv2_atom_forge_object(&p->forge, &obj, 0, p->set);
        lv2_atom_forge_key(&p->forge, p->property);
        lv2_atom_forge_urid(&p->forge, p->level);
        lv2_atom_forge_key(&p->forge, p->value);
        lv2_atom_forge_float(&p->forge, p->level_value);
        lv2_atom_forge_pop(&p->forge, &obj);
        lv2_atom_forge_pop(&p->forge, &seq);
    }
}

static void cleanup(LV2_Handle h) { Probe* p = h; if (p->log) fclose(p->log); free(p); }

static const LV2_Descriptor descriptor = { "urn:hostcheck:patchprobe", instantiate, connect, NULL, run, NULL, cleanup, NULL };
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t i) { return i == 0 ? &descriptor : NULL; }
