/*
 * Receives one monitor's pictures from PipeWire and keeps the newest frame and cursor. Connect
 * builds loop, context, core, registry and stream in that order, and Close takes them down again,
 * the stream first and the loop last. Pump iterates the loop, which calls the functions in
 * TPipeWireEvents with the TPipeWireStream as their data pointer. ParamChanged settles size and
 * layout, and Process uses them to turn a buffer into an Offer to FFrame and an Update of FCursor.
 * Ends and failures go to the owner through Stop.
 */
#include "pipewirestream.h"

#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>

#include "screencast.h"
#include "sysutils.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace vcl {

// The buffer's metadata is read by ReadStreamBuffer from its bytes.
static_assert(sizeof(spa_meta_cursor) == kCursorMetaBytes && offsetof(spa_meta_cursor, bitmap_offset) == 24 &&
              offsetof(spa_meta_cursor, position) == 8 && offsetof(spa_meta_cursor, hotspot) == 16);
static_assert(sizeof(spa_meta_bitmap) == kBitmapMetaBytes && offsetof(spa_meta_bitmap, size) == 4 &&
              offsetof(spa_meta_bitmap, stride) == 12 && offsetof(spa_meta_bitmap, offset) == 16);
// A region is a position of two 32-bit integers followed by its size, hence the size at byte 8.
static_assert(sizeof(spa_meta_region) == kRegionMetaBytes && offsetof(spa_region, size) == 8);

namespace {

constexpr int kCursorBitmapMax = 256;  // largest cursor bitmap we take in metadata
constexpr int kDamageRegions = 16;     // damage rectangles per frame we ask for

// Must cover the formats that Connect offers: a format without a layout here makes ParamChanged
// stop the cast. Process also hands this function to ReadStreamBuffer through in.LayoutOf.
std::optional<TStreamPixels> LayoutOf(std::uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx: return TStreamPixels::BGRx;
        case SPA_VIDEO_FORMAT_BGRA: return TStreamPixels::BGRA;
        case SPA_VIDEO_FORMAT_RGBx: return TStreamPixels::RGBx;
        case SPA_VIDEO_FORMAT_RGBA: return TStreamPixels::RGBA;
        case SPA_VIDEO_FORMAT_xRGB: return TStreamPixels::xRGB;
        case SPA_VIDEO_FORMAT_ARGB: return TStreamPixels::ARGB;
        case SPA_VIDEO_FORMAT_xBGR: return TStreamPixels::xBGR;
        case SPA_VIDEO_FORMAT_ABGR: return TStreamPixels::ABGR;
        default: return std::nullopt;
    }
}

// The cursor record, the bitmap header and four bytes a pixel: 64 x 64 adds 16384 bytes to the two
// headers, 256 x 256 adds 262144.
int CursorMetaSize(int w, int h) { return static_cast<int>(kCursorMetaBytes + kBitmapMetaBytes) + w * h * 4; }

// A metadata area of the buffer with the size the stream negotiated for it.
const spa_meta* MetaOf(const spa_buffer* buf, std::uint32_t type) {
    // An area that is listed but has no data pointer counts as absent, so callers need only one
    // null test.
    const spa_meta* m = spa_buffer_find_meta(buf, type);
    return m && m->data ? m : nullptr;
}

}  // namespace

// Static functions, since PipeWire takes plain function pointers; the struct is a friend of
// TPipeWireStream so that they can reach its private fields.
struct TPipeWireEvents {
    static void StateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<TPipeWireStream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            const std::string detail = std::string("(") + (error ? error : "no reason given") + ")";
            // The first text is a whole sentence. The second is a clause without a full stop,
            // because Open puts it after "Cannot capture the screen: " and adds the stop itself.
            self->Stop("The screen cast failed " + detail + ".", "the screen cast failed " + detail);
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            // The empty second text keeps this quiet before the first picture:
            // TPortalCapture::Stop returns on it and the wait in Open goes on.
            self->Stop("The desktop ended the screen cast.", "");
        }
    }

    static void ParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<TPipeWireStream*>(data);
        // Other parameters are reported here too, and a null param means that the format was
        // cleared. Size and layout then keep their last values.
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        const std::optional<TStreamPixels> layout = LayoutOf(info.format);
        if (!layout) {
            self->Stop("", "the screen cast offers no 32-bit RGB picture");
            return;
        }
        // Process reads these three for every buffer, and Width and Height report the new size
        // from here on, before a frame of that size has come.
        self->FLayout = *layout;
        self->FWidth = static_cast<int>(info.size.width);
        self->FHeight = static_cast<int>(info.size.height);

        // The pods are built inside this array and params only points into it, so the array has to
        // live until the update call below. Four entries are the most that can be filled: three
        // fixed ones and the cursor.
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[4];
        std::uint32_t n = 0;
        // Shared memory only: the pixels are read by the processor.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // The header carries the corrupted flag that Process looks at.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // Where each frame changed, from compositors that say so: only that
        // is looked at in the frame.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * kDamageRegions),
                                     static_cast<int>(sizeof(spa_meta_region)),
                                     static_cast<int>(sizeof(spa_meta_region) * kDamageRegions))));
        // The range reads default, least, most: room for a 64 x 64 cursor is preferred, and
        // anything from 1 x 1 up to kCursorBitmapMax squared is accepted.
        if (self->FCursorMode == kCursorMetadata) {
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                         CursorMetaSize(kCursorBitmapMax, kCursorBitmapMax))));
        }
        // Answers the new format; buffers are then negotiated with these parameters.
        pw_stream_update_params(self->FStream, params, n);
    }

    static void Process(void* data) {
        auto* self = static_cast<TPipeWireStream*>(data);
        // Only the newest buffer counts; older ones go straight back.
        pw_buffer* newest = nullptr;
        // With A, B and C waiting, B's turn gives A back, C's turn gives B back, and C is left in
        // newest. Every dequeued buffer has to be queued again, or the stream runs out of them.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->FStream)) {
            if (newest) pw_stream_queue_buffer(self->FStream, newest);
            newest = b;
        }
        if (!newest) return;
        const spa_buffer* buf = newest->buffer;
        TStreamBuffer in;
        in.Width = self->FWidth;
        in.Height = self->FHeight;
        in.Layout = self->FLayout;
        in.LayoutOf = LayoutOf;
        // The size test keeps the cast from reading beyond an area smaller than the header struct.
        if (const spa_meta* m = MetaOf(buf, SPA_META_Header); m && m->size >= sizeof(spa_meta_header))
            in.Corrupted = static_cast<const spa_meta_header*>(m->data)->flags & SPA_META_HEADER_FLAG_CORRUPTED;
        // A buffer without a data block or chunk may still bring cursor metadata, so the code
        // below runs either way.
        if (buf->n_datas > 0 && buf->datas[0].chunk) {
            const spa_data& d = buf->datas[0];
            in.Data = static_cast<const std::uint8_t*>(d.data);
            in.MaxSize = d.maxsize;
            in.ChunkOffset = d.chunk->offset;
            in.ChunkSize = d.chunk->size;
            in.ChunkStride = d.chunk->stride;
            // This only ever sets the mark, so a corrupted flag found in the header is not lost.
            if (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) in.Corrupted = true;
        }
        if (self->FCursorMode == kCursorMetadata)
            if (const spa_meta* m = MetaOf(buf, SPA_META_Cursor)) {
                in.Cursor = static_cast<const std::uint8_t*>(m->data);
                in.CursorSize = m->size;
            }
        if (const spa_meta* m = MetaOf(buf, SPA_META_VideoDamage)) {
            in.Damage = static_cast<const std::uint8_t*>(m->data);
            in.DamageSize = m->size;
        }
        const TStreamContents c = ReadStreamBuffer(in);
        // The order of the conditions matters: Offer has to take the frame in before Serial is
        // read, and OnFirstFrame then runs only if that frame brought the serial to 1. A null
        // damage pointer says that the buffer named no changed parts.
        if (c.Pixels &&
            self->FFrame.Offer(c.Pixels, c.Bytes, self->FWidth, self->FHeight, c.Stride, self->FLayout,
                               c.HasDamage ? &c.Damage : nullptr) &&
            self->FFrame.Serial() == 1 && self->OnFirstFrame)
            self->OnFirstFrame();
        // Independent of the pixels: a buffer whose picture is missing or refused can still move
        // the cursor.
        if (c.Cursor)
            self->FCursor.Update(c.Cursor->Id, c.Cursor->X, c.Cursor->Y, c.Cursor->HotX, c.Cursor->HotY,
                                 c.Cursor->Bitmap);
        // Comes last because in points into the buffer's memory, which PipeWire may refill as soon
        // as the buffer is queued.
        pw_stream_queue_buffer(self->FStream, newest);
    }

    static void CoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<TPipeWireStream*>(data);
        // Errors on other objects of the connection carry other ids and do not end the cast here.
        if (id != PW_ID_CORE) return;
        // res is a negative errno, hence the sign: -EPIPE is looked up as EPIPE.
        const std::string why = std::string("PipeWire failed (") + (message ? message : std::strerror(-res)) + ")";
        self->Stop("The screen cast ended: " + why + ".", why);
    }

    static void GlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<TPipeWireStream*>(data);
        // The monitor's node going away ends the cast (output unplugged, backend gone).
        if (id != self->FNode) return;
        self->Stop("The desktop ended the screen cast.", "the screen cast ended before its first picture");
    }
};

TPipeWireStream::TPipeWireStream() { pw_init(nullptr, nullptr); }

TPipeWireStream::~TPipeWireStream() {
    // PipeWire's objects have to be gone before the library is shut down.
    Close();
    pw_deinit();
}

void TPipeWireStream::Pump() {
    // A timeout of 0 returns at once when nothing is pending. Before Connect and after Close there
    // is no loop and the call does nothing, so a grab need not check.
    if (FLoop) pw_loop_iterate(FLoop, 0);
}

// Expects a closed stream, since the pointers are overwritten. When it throws, what was built so
// far stays in the fields until Close; Open calls that in its catch block.
void TPipeWireStream::Connect(int fd, std::uint32_t node, unsigned cursorMode) {
    FNode = node;
    FCursorMode = cursorMode;
    FWidth = FHeight = 0;
    // Open waits for HasFrame, so a frame left from an earlier cast must not be there to end that
    // wait.
    FFrame.Clear();
    FCursor.Clear();
    FLoop = pw_loop_new(nullptr);
    if (!FLoop) {
        ::close(fd);
        throw Exception("Cannot capture the screen: PipeWire could not be set up.");
    }
    // Ties the loop to the calling thread; Pump and Close have to run on the same one.
    pw_loop_enter(FLoop);
    FNotifier = new QSocketNotifier(pw_loop_get_fd(FLoop), QSocketNotifier::Read);
    QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Pump(); });
    FContext = pw_context_new(FLoop, nullptr, 0);
    if (FContext)
        FCore = pw_context_connect_fd(FContext, fd, nullptr, 0);  // takes the fd
    else
        ::close(fd);
    if (!FCore) throw Exception("Cannot capture the screen: PipeWire is not running or refused the connection.");

    // PipeWire keeps a pointer to the table, not a copy, so each of the three event tables is
    // static. The braces zero it, which leaves callbacks that are not set null.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = TPipeWireEvents::CoreError;
        return e;
    }();
    pw_core_add_listener(FCore, &FCoreHook, &coreEvents, this);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = TPipeWireEvents::GlobalRemove;
        return e;
    }();
    FRegistry = pw_core_get_registry(FCore, PW_VERSION_REGISTRY, 0);
    // Without a registry the cast still runs; only GlobalRemove is then never called.
    if (FRegistry) pw_registry_add_listener(FRegistry, &FRegistryHook, &registryEvents, this);

    FStream = pw_stream_new(FCore, "Meva Screen Video",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!FStream) throw Exception("Cannot capture the screen: PipeWire could not make a stream.");
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = TPipeWireEvents::StateChanged;
        e.param_changed = TPipeWireEvents::ParamChanged;
        e.process = TPipeWireEvents::Process;
        return e;
    }();
    // Added before the stream connects, so that its first state and format changes are heard.
    pw_stream_add_listener(FStream, &FStreamHook, &streamEvents, this);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{8192, 8192};
    spa_fraction rate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* params[1];
    // The count of 9 is the default plus eight alternatives, which is why BGRx stands twice. Size
    // and rate are given as default, least and most.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    // MAP_BUFFERS makes the pixels readable through d.data in Process. A result of 0 or more only
    // means that connecting has begun; later failures come through StateChanged.
    const int res = pw_stream_connect(
        FStream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (res < 0)
        throw Exception(std::string("Cannot capture the screen: PipeWire would not connect the stream (") +
                        std::strerror(-res) + ").");
}

// Works after a Connect that failed halfway and when called twice: each part is skipped while null
// and set to null once freed.
void TPipeWireStream::Close() {
    if (FStream) {
        // The hook goes first, or the disconnect below would reach StateChanged as UNCONNECTED and
        // report our own closing as the desktop's.
        spa_hook_remove(&FStreamHook);
        pw_stream_disconnect(FStream);
        pw_stream_destroy(FStream);
        FStream = nullptr;
    }
    if (FRegistry) {
        spa_hook_remove(&FRegistryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(FRegistry));
        FRegistry = nullptr;
    }
    if (FCore) {
        spa_hook_remove(&FCoreHook);
        pw_core_disconnect(FCore);
        FCore = nullptr;
    }
    if (FContext) {
        pw_context_destroy(FContext);
        FContext = nullptr;
    }
    // Goes before the loop, whose descriptor it watches. It has no parent object, so nothing else
    // deletes it.
    delete FNotifier;
    FNotifier = nullptr;
    if (FLoop) {
        pw_loop_leave(FLoop);
        pw_loop_destroy(FLoop);
        FLoop = nullptr;
    }
}

}  // namespace vcl
