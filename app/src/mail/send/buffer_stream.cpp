/*
 * Implements two GMimeStream subclasses over memory the caller keeps alive, plus a
 * buffer-reserving helper. The view stream reads a borrowed byte range in place and honours
 * GMime's bound_start and bound_end, so a substream shares the same pointer and size and differs
 * only in its bounds; writing to it fails with EBADF. The sink appends each write to a borrowed
 * std::string and advances its position, while reading, resetting and seeking fail. Both class
 * initialisers fill the class table through one install helper, and the public constructors set
 * the fields before g_mime_stream_construct sets the initial bounds.
 */
#include "mail/send/buffer_stream.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// parent must stay the first member: the GMimeStream pointer GMime passes around is
// reinterpret-cast to this struct.
struct BtViewStream {
  GMimeStream parent;
  const char* data;
  gint64 size;
};
struct BtViewStreamClass {
  GMimeStreamClass parent_class;
};

struct BtStringSink {
  GMimeStream parent;
  std::string* out;
};
struct BtStringSinkClass {
  GMimeStreamClass parent_class;
};

// The macro expects the functions bt_view_stream_class_init and bt_view_stream_init, and the same
// pair for the sink, defined below.
G_DEFINE_TYPE(BtViewStream, bt_view_stream, GMIME_TYPE_STREAM)
G_DEFINE_TYPE(BtStringSink, bt_string_sink, GMIME_TYPE_STREAM)

BtViewStream* view_of(GMimeStream* s) { return reinterpret_cast<BtViewStream*>(s); }

// The end of the readable range: the stream's bound, else the end of the bytes.
gint64 view_end(GMimeStream* s) {
  const gint64 size = view_of(s)->size;
  // A bound_end of -1 means unbounded. With size 100, a bound_end of 40 gives 40 and a bound_end
  // of 200 gives 100, so reads never pass the real bytes.
  return s->bound_end == -1 ? size : std::min(s->bound_end, size);
}

ssize_t view_read(GMimeStream* s, char* buf, size_t len) {
  const gint64 end = view_end(s);
  if (s->position >= end) return 0;
  // position is an absolute offset into data, not relative to bound_start. At position 90 with end
  // 100, a request for 64 bytes copies 10.
  const size_t n = static_cast<size_t>(std::min<gint64>(static_cast<gint64>(len), end - s->position));
  std::memcpy(buf, view_of(s)->data + s->position, n);
  s->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) {
  errno = EBADF;
  return -1;
}

int view_flush(GMimeStream*) { return 0; }
int view_close(GMimeStream*) { return 0; }
gboolean view_eos(GMimeStream* s) { return s->position >= view_end(s); }

int view_reset(GMimeStream* s) {
  s->position = s->bound_start;
  return 0;
}

gint64 view_seek(GMimeStream* s, gint64 offset, GMimeSeekWhence whence) {
  const gint64 end = view_end(s);
  // SEEK_SET counts from bound_start and SEEK_END from the bounded end: with bound_start 10,
  // SEEK_SET with offset 5 lands at 15.
  gint64 to = whence == GMIME_STREAM_SEEK_SET   ? s->bound_start + offset
              : whence == GMIME_STREAM_SEEK_CUR ? s->position + offset
                                                : end + offset;
  // The end itself is a valid target (end of stream); anything before bound_start or past the end
  // leaves the position unchanged.
  if (to < s->bound_start || to > end) {
    errno = EINVAL;
    return -1;
  }
  s->position = to;
  return to;
}

gint64 view_tell(GMimeStream* s) { return s->position; }
gint64 view_length(GMimeStream* s) { return view_end(s) - s->bound_start; }

GMimeStream* view_substream(GMimeStream* s, gint64 start, gint64 end) {
  // The substream copies only the pointer and size, so it reads the same memory and needs it to
  // live as long.
  auto* sub = static_cast<BtViewStream*>(g_object_new(bt_view_stream_get_type(), nullptr));
  sub->data = view_of(s)->data;
  sub->size = view_of(s)->size;
  g_mime_stream_construct(GMIME_STREAM(sub), start, end);
  return GMIME_STREAM(sub);
}

// The methods of a stream class; flushing and closing do nothing for either kind.
void install(GMimeStreamClass* c, decltype(c->read) read, decltype(c->write) write, decltype(c->eos) eos,
             decltype(c->reset) reset, decltype(c->seek) seek, decltype(c->length) length,
             decltype(c->substream) substream) {
  c->read = read;
  c->write = write;
  c->flush = view_flush;
  c->close = view_close;
  c->eos = eos;
  c->reset = reset;
  c->seek = seek;
  c->tell = view_tell;
  c->length = length;
  c->substream = substream;
}

void bt_view_stream_class_init(BtViewStreamClass* klass) {
  install(GMIME_STREAM_CLASS(klass), view_read, view_write, view_eos, view_reset, view_seek, view_length,
          view_substream);
}

void bt_view_stream_init(BtViewStream* v) {
  v->data = nullptr;
  v->size = 0;
}

ssize_t sink_read(GMimeStream*, char*, size_t) {
  errno = EBADF;
  return -1;
}

ssize_t sink_write(GMimeStream* s, const char* buf, size_t len) {
  reinterpret_cast<BtStringSink*>(s)->out->append(buf, len);
  // The position counts every appended byte, which is what sink_length reports.
  s->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

gboolean sink_eos(GMimeStream*) { return TRUE; }

int sink_reset(GMimeStream*) {
  errno = ESPIPE;
  return -1;
}

gint64 sink_seek(GMimeStream*, gint64, GMimeSeekWhence) {
  errno = ESPIPE;
  return -1;
}

gint64 sink_length(GMimeStream* s) { return s->position - s->bound_start; }

// A sink gives no substreams: the caller gets null.
GMimeStream* sink_substream(GMimeStream*, gint64, gint64) { return nullptr; }

void bt_string_sink_class_init(BtStringSinkClass* klass) {
  install(GMIME_STREAM_CLASS(klass), sink_read, sink_write, sink_eos, sink_reset, sink_seek, sink_length,
          sink_substream);
}

void bt_string_sink_init(BtStringSink* s) { s->out = nullptr; }

}  // namespace

namespace bt::mail::send {

GMimeStream* view_stream(const void* data, std::size_t size) {
  auto* v = static_cast<BtViewStream*>(g_object_new(bt_view_stream_get_type(), nullptr));
  v->data = static_cast<const char*>(data);
  // Null data forces a size of 0, whatever size was passed.
  v->size = data == nullptr ? 0 : static_cast<gint64>(size);
  g_mime_stream_construct(GMIME_STREAM(v), 0, v->size);
  return GMIME_STREAM(v);
}

GMimeStream* string_sink(std::string* out) {
  auto* s = static_cast<BtStringSink*>(g_object_new(bt_string_sink_get_type(), nullptr));
  s->out = out;
  // A bound_end of -1 leaves the sink unbounded.
  g_mime_stream_construct(GMIME_STREAM(s), 0, -1);
  return GMIME_STREAM(s);
}

void reserve_large(std::string& out, std::size_t capacity) {
  out.reserve(capacity);
  // kHuge is 2 MiB; buffers with less than 4 MiB capacity are left alone, since they cannot hold a
  // whole aligned huge page with room to spare.
  constexpr std::size_t kHuge = 2u << 20;
  if (out.capacity() < 2 * kHuge) return;
  // The whole huge pages inside the buffer; refused where the kernel has them off.
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  auto end = begin + out.capacity();
  // begin rounds up and end rounds down to 2 MiB boundaries: a buffer at 0x1000100 with 6 MiB
  // capacity yields 0x1200000 to 0x1600000, 4 MiB advised. The madvise result is ignored.
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace bt::mail::send
