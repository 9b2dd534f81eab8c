/* A PipeWire video source that shows a picture file, standing in for a compositor's screen cast.
 *
 *   orvane-test-video-source --picture FILE.ppm [--format BGRx|BGRA|RGBx] [--damage | --first-damage-lost]
 *                            [--cursor X,Y] [--node-file PATH]
 *
 * It drives its own stream (a 40 ms timer, 25 frames a second) of the picture's size in mapped memory (MemPtr or
 * MemFd, as the consumer prefers). Once the node exists its id goes to --node-file (written whole, then renamed).
 * SIGHUP reads the picture again (of another size, the stream offers that size and waits until the consumer has
 * agreed to it); SIGUSR1 ends the stream as a compositor does when the user stops
 * sharing (the process stays, without a node); SIGTERM or SIGINT quits. With --damage every frame carries
 * SPA_META_VideoDamage: the box of what changed since the frame before, or one empty region when nothing did; the
 * first frame to a consumer is damaged whole. --first-damage-lost sends that first frame without damage, as a
 * consumer sees the stream when the damaged frame does not reach it: only a consumer that takes a stream's first
 * picture whole shows the picture then. With --cursor every frame carries SPA_META_Cursor: the pointer at X,Y and a
 * 16 x 16 opaque magenta bitmap (hot spot at its top left), for a consumer that draws the cursor itself. */
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FRAME_INTERVAL_NS (40 * SPA_NSEC_PER_MSEC)
/* The cursor of --cursor: an opaque magenta square, its hot spot at the top left. */
#define CURSOR_SIDE 16
#define CURSOR_META_SIZE(w, h) ((int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap)) + (w) * (h)*4)

struct picture {
    int width, height;
    uint8_t* rgb; /* width * height * 3 */
};

struct source {
    struct pw_main_loop* loop;
    struct pw_context* context;
    struct pw_core* core;
    struct pw_stream* stream;
    struct spa_hook stream_listener;
    struct spa_source* timer;
    const char* picture_path;
    const char* node_file;
    uint32_t format; /* SPA_VIDEO_FORMAT_* */
    int with_damage;
    struct picture picture;
    /* What changed since the last frame sent: a box, empty when x0 >= x1. */
    int damage_x0, damage_y0, damage_x1, damage_y1;
    uint64_t sequence;
    int full_damage;        /* the next frame is a consumer's first: all of it is damaged */
    int size_agreed;        /* the negotiated format has the picture's size */
    int cursor_x, cursor_y; /* with --cursor: where the pointer is, sent as SPA_META_Cursor; -1 without */
    int first_damage_lost;  /* the first frame's damage says "nothing changed", as if its damaged frame went missing */
    int node_written;
};

static int read_token(FILE* f, int* value) {
    int c;
    for (;;) {
        c = fgetc(f);
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = fgetc(f);
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            break;
        }
    }
    if (c < '0' || c > '9')
        return -1;
    *value = 0;
    while (c >= '0' && c <= '9') {
        *value = *value * 10 + (c - '0');
        if (*value > 100000)
            return -1;
        c = fgetc(f);
    }
    return 0; /* the one white-space byte after the number is consumed */
}

/* A binary PPM (P6, 8 bits a channel). */
static int load_ppm(const char* path, struct picture* out) {
    FILE* f = fopen(path, "rb");
    int w, h, maxval;
    if (!f)
        return -1;
    size_t samples, i;
    int wide;
    if (fgetc(f) != 'P' || fgetc(f) != '6' || read_token(f, &w) || read_token(f, &h) || read_token(f, &maxval) ||
        (maxval != 255 && maxval != 65535) || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        fclose(f);
        return -1;
    }
    /* Two bytes a sample when maxval is 65535 (as ImageMagick writes by default): the high byte is kept. */
    wide = maxval == 65535;
    samples = (size_t)w * h * 3;
    out->rgb = malloc(samples << wide);
    if (!out->rgb || fread(out->rgb, (size_t)1 << wide, samples, f) != samples) {
        free(out->rgb);
        out->rgb = NULL;
        fclose(f);
        return -1;
    }
    fclose(f);
    if (wide)
        for (i = 0; i < samples; i++)
            out->rgb[i] = out->rgb[2 * i];
    out->width = w;
    out->height = h;
    return 0;
}

static void add_damage(struct source* s, int x0, int y0, int x1, int y1) {
    if (s->damage_x0 >= s->damage_x1) {
        s->damage_x0 = x0, s->damage_y0 = y0, s->damage_x1 = x1, s->damage_y1 = y1;
        return;
    }
    s->damage_x0 = SPA_MIN(s->damage_x0, x0);
    s->damage_y0 = SPA_MIN(s->damage_y0, y0);
    s->damage_x1 = SPA_MAX(s->damage_x1, x1);
    s->damage_y1 = SPA_MAX(s->damage_y1, y1);
}

static const struct spa_pod* enum_format(struct source* s, struct spa_pod_builder* b);

static void reload_picture(struct source* s) {
    struct picture next = {0};
    int x, y, x0 = s->picture.width, y0 = s->picture.height, x1 = 0, y1 = 0;
    if (load_ppm(s->picture_path, &next) != 0) {
        fprintf(stderr, "orvane-test-video-source: cannot read %s; the picture stays\n", s->picture_path);
        return;
    }
    if (next.width != s->picture.width || next.height != s->picture.height) {
        /* A new size, as when the monitor's mode changes: the stream offers only that size now, and sends
         * nothing until the consumer has agreed to it. */
        uint8_t buffer[1024];
        struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const struct spa_pod* params[1];
        fprintf(stderr, "orvane-test-video-source: new size %dx%d\n", next.width, next.height);
        free(s->picture.rgb);
        s->picture = next;
        s->size_agreed = 0;
        s->full_damage = 1;
        if (s->stream) {
            params[0] = enum_format(s, &b);
            pw_stream_update_params(s->stream, params, 1);
        }
        return;
    }
    for (y = 0; y < next.height; y++)
        for (x = 0; x < next.width; x++) {
            size_t i = ((size_t)y * next.width + x) * 3;
            if (memcmp(next.rgb + i, s->picture.rgb + i, 3) != 0) {
                x0 = SPA_MIN(x0, x), y0 = SPA_MIN(y0, y);
                x1 = SPA_MAX(x1, x + 1), y1 = SPA_MAX(y1, y + 1);
            }
        }
    if (x0 < x1)
        add_damage(s, x0, y0, x1, y1);
    free(s->picture.rgb);
    s->picture = next;
    fprintf(stderr, "orvane-test-video-source: new picture, changed box %d,%d-%d,%d\n", x0, y0, x1, y1);
}

static void write_node_id(struct source* s) {
    char tmp[4096];
    FILE* f;
    if (!s->node_file || s->node_written)
        return;
    snprintf(tmp, sizeof tmp, "%s.tmp", s->node_file);
    f = fopen(tmp, "w");
    if (!f)
        return;
    fprintf(f, "%u %d %d\n", pw_stream_get_node_id(s->stream), s->picture.width, s->picture.height);
    fclose(f);
    rename(tmp, s->node_file);
    s->node_written = 1;
}

static void fill(struct source* s, uint8_t* dst, int stride) {
    int x, y;
    for (y = 0; y < s->picture.height; y++) {
        const uint8_t* p = s->picture.rgb + (size_t)y * s->picture.width * 3;
        uint8_t* d = dst + (size_t)y * stride;
        for (x = 0; x < s->picture.width; x++, p += 3, d += 4) {
            switch (s->format) {
            case SPA_VIDEO_FORMAT_RGBx:
                d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = 0;
                break;
            case SPA_VIDEO_FORMAT_BGRA:
                d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255;
                break;
            default: /* BGRx */
                d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 0;
                break;
            }
        }
    }
}

static void on_process(void* data) {
    struct source* s = data;
    struct pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    struct spa_buffer* buf;
    struct spa_meta* damage;
    struct spa_meta_header* header;
    int stride = s->picture.width * 4;
    if (!b)
        return; /* every buffer is with the consumer: the change waits for the next frame */
    buf = b->buffer;
    if (!buf->datas[0].data || !s->size_agreed || buf->datas[0].maxsize < (uint32_t)(stride * s->picture.height)) {
        pw_stream_queue_buffer(s->stream, b);
        return;
    }
    fill(s, buf->datas[0].data, stride);
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->size = (uint32_t)(stride * s->picture.height);
    buf->datas[0].chunk->stride = stride;

    if ((header = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*header)))) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        header->pts = SPA_TIMESPEC_TO_NSEC(&now);
        header->flags = 0;
        header->seq = s->sequence;
        header->dts_offset = 0;
    }
    if (s->with_damage && (damage = spa_buffer_find_meta(buf, SPA_META_VideoDamage))) {
        struct spa_meta_region* r = spa_meta_first(damage);
        size_t n = damage->size / sizeof(*r);
        memset(damage->data, 0, damage->size);
        if (n > 0 && s->full_damage && s->first_damage_lost)
            ;                             /* the consumer must not wait for damage to see the picture */
        else if (n > 0 && s->full_damage) /* the first frame to a consumer is all new */
            r[0].region = SPA_REGION(0, 0, (uint32_t)s->picture.width, (uint32_t)s->picture.height);
        else if (n > 0 && s->damage_x0 < s->damage_x1)
            r[0].region = SPA_REGION(s->damage_x0, s->damage_y0, (uint32_t)(s->damage_x1 - s->damage_x0),
                                     (uint32_t)(s->damage_y1 - s->damage_y0));
    }
    if (s->cursor_x >= 0) {
        struct spa_meta_cursor* c = spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(*c));
        struct spa_meta* m = spa_buffer_find_meta(buf, SPA_META_Cursor);
        if (c && m && m->size >= (uint32_t)CURSOR_META_SIZE(CURSOR_SIDE, CURSOR_SIDE)) {
            struct spa_meta_bitmap* bitmap = SPA_PTROFF(c, sizeof(*c), struct spa_meta_bitmap);
            uint8_t* pixels = SPA_PTROFF(bitmap, sizeof(*bitmap), uint8_t);
            int i;
            c->id = 1;
            c->flags = 0;
            c->position = SPA_POINT(s->cursor_x, s->cursor_y);
            c->hotspot = SPA_POINT(0, 0);
            c->bitmap_offset = sizeof(*c);
            bitmap->format = SPA_VIDEO_FORMAT_BGRA;
            bitmap->size = SPA_RECTANGLE(CURSOR_SIDE, CURSOR_SIDE);
            bitmap->stride = CURSOR_SIDE * 4;
            bitmap->offset = sizeof(*bitmap);
            for (i = 0; i < CURSOR_SIDE * CURSOR_SIDE; i++)
                pixels[4 * i] = 255, pixels[4 * i + 1] = 0, pixels[4 * i + 2] = 255, pixels[4 * i + 3] = 255;
        }
    }
    s->damage_x0 = s->damage_x1 = 0;
    s->full_damage = 0;
    s->sequence++;
    pw_stream_queue_buffer(s->stream, b);
}

static void on_timeout(void* data, uint64_t expirations) {
    struct source* s = data;
    (void)expirations;
    if (s->stream)
        pw_stream_trigger_process(s->stream);
}

static void on_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
    struct source* s = data;
    struct timespec interval = {0, FRAME_INTERVAL_NS}, first = {0, 1};
    struct pw_loop* loop = pw_main_loop_get_loop(s->loop);
    (void)old;
    fprintf(stderr, "orvane-test-video-source: stream %s%s%s\n", pw_stream_state_as_string(state), error ? ": " : "",
            error ? error : "");
    switch (state) {
    case PW_STREAM_STATE_PAUSED:
        write_node_id(s);
        pw_loop_update_timer(loop, s->timer, NULL, NULL, false);
        break;
    case PW_STREAM_STATE_STREAMING:
        s->full_damage = 1;
        pw_loop_update_timer(loop, s->timer, &first, &interval, false);
        break;
    default:
        pw_loop_update_timer(loop, s->timer, NULL, NULL, false);
        break;
    }
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
    struct source* s = data;
    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const struct spa_pod* params[4];
    int stride = s->picture.width * 4;
    uint32_t n = 0;
    struct spa_video_info_raw info;
    if (param == NULL || id != SPA_PARAM_Format)
        return;
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    s->size_agreed = (int)info.size.width == s->picture.width && (int)info.size.height == s->picture.height;
    fprintf(stderr, "orvane-test-video-source: format %ux%u agreed\n", info.size.width, info.size.height);
    s->full_damage = 1;
    params[n++] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * s->picture.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)));
    params[n++] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                             SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                             SPA_POD_Int(sizeof(struct spa_meta_header)));
    if (s->with_damage)
        params[n++] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                                 SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
                                                 SPA_POD_CHOICE_RANGE_Int(sizeof(struct spa_meta_region) * 4,
                                                                          sizeof(struct spa_meta_region),
                                                                          sizeof(struct spa_meta_region) * 16));
    if (s->cursor_x >= 0)
        params[n++] = spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(CURSOR_META_SIZE(64, 64), CURSOR_META_SIZE(1, 1), CURSOR_META_SIZE(256, 256)));
    pw_stream_update_params(s->stream, params, n);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static const struct spa_pod* enum_format(struct source* s, struct spa_pod_builder* b) {
    return spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(s->format),
        SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&SPA_RECTANGLE((uint32_t)s->picture.width, (uint32_t)s->picture.height)),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(25, 1), &SPA_FRACTION(0, 1), &SPA_FRACTION(1000, 1)));
}

static int connect_stream(struct source* s) {
    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const struct spa_pod* params[1];
    s->stream = pw_stream_new(s->core, "orvane-test-video-source",
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", NULL));
    if (!s->stream)
        return -1;
    pw_stream_add_listener(s->stream, &s->stream_listener, &stream_events, s);
    params[0] = enum_format(s, &b);
    return pw_stream_connect(s->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                             PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
}

static void on_reload(void* data, int signal_number) {
    (void)signal_number;
    reload_picture(data);
}

static void on_stop(void* data, int signal_number) {
    struct source* s = data;
    (void)signal_number;
    if (!s->stream)
        return;
    fprintf(stderr, "orvane-test-video-source: stopping the stream\n");
    pw_loop_update_timer(pw_main_loop_get_loop(s->loop), s->timer, NULL, NULL, false);
    spa_hook_remove(&s->stream_listener);
    pw_stream_destroy(s->stream);
    s->stream = NULL;
}

static void on_quit(void* data, int signal_number) {
    struct source* s = data;
    (void)signal_number;
    pw_main_loop_quit(s->loop);
}

int main(int argc, char* argv[]) {
    struct source s = {0};
    struct pw_loop* loop;
    sigset_t blocked;
    int i;
    s.format = SPA_VIDEO_FORMAT_BGRx;
    s.cursor_x = s.cursor_y = -1;
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--picture") == 0 && i + 1 < argc)
            s.picture_path = argv[++i];
        else if (strcmp(argv[i], "--node-file") == 0 && i + 1 < argc)
            s.node_file = argv[++i];
        else if (strcmp(argv[i], "--damage") == 0)
            s.with_damage = 1;
        else if (strcmp(argv[i], "--cursor") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%d,%d", &s.cursor_x, &s.cursor_y) != 2 || s.cursor_x < 0 || s.cursor_y < 0) {
                fprintf(stderr, "orvane-test-video-source: --cursor X,Y\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--first-damage-lost") == 0)
            s.with_damage = s.first_damage_lost = 1;
        else if (strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
            const char* f = argv[++i];
            s.format = strcmp(f, "BGRA") == 0   ? SPA_VIDEO_FORMAT_BGRA
                       : strcmp(f, "RGBx") == 0 ? SPA_VIDEO_FORMAT_RGBx
                       : strcmp(f, "BGRx") == 0 ? SPA_VIDEO_FORMAT_BGRx
                                                : SPA_VIDEO_FORMAT_UNKNOWN;
            if (s.format == SPA_VIDEO_FORMAT_UNKNOWN) {
                fprintf(stderr, "orvane-test-video-source: unknown format %s\n", f);
                return 2;
            }
        } else {
            fprintf(stderr, "usage: orvane-test-video-source --picture FILE.ppm [--format BGRx|BGRA|RGBx] "
                            "[--damage | --first-damage-lost] [--cursor X,Y] [--node-file PATH]\n");
            return 2;
        }
    }
    if (!s.picture_path || load_ppm(s.picture_path, &s.picture) != 0) {
        fprintf(stderr, "orvane-test-video-source: cannot read the picture %s\n",
                s.picture_path ? s.picture_path : "(none given)");
        return 2;
    }

    /* Blocked in every thread from the start (threads inherit the mask), so that they reach the loop's signalfd
     * only: a thread of a library that had SIGUSR1 unblocked would be killed by it. */
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, NULL);

    pw_init(&argc, &argv);
    s.loop = pw_main_loop_new(NULL);
    loop = pw_main_loop_get_loop(s.loop);
    pw_loop_add_signal(loop, SIGINT, on_quit, &s);
    pw_loop_add_signal(loop, SIGTERM, on_quit, &s);
    pw_loop_add_signal(loop, SIGHUP, on_reload, &s);
    pw_loop_add_signal(loop, SIGUSR1, on_stop, &s);
    s.timer = pw_loop_add_timer(loop, on_timeout, &s);
    s.context = pw_context_new(loop, NULL, 0);
    s.core = s.context ? pw_context_connect(s.context, NULL, 0) : NULL;
    if (!s.core || connect_stream(&s) < 0) {
        fprintf(stderr, "orvane-test-video-source: cannot connect to PipeWire\n");
        return 1;
    }
    pw_main_loop_run(s.loop);

    if (s.stream)
        pw_stream_destroy(s.stream);
    pw_core_disconnect(s.core);
    pw_context_destroy(s.context);
    pw_main_loop_destroy(s.loop);
    pw_deinit();
    free(s.picture.rgb);
    return 0;
}
