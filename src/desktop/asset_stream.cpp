// The attachment protocol: local files under the attachment store, streamed from disk
// (a preview may be a video of hundreds of megabytes) and answered by byte range, so a
// video element can seek.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <string>

#include "app/attachment_scope.h"
#include "app/byte_range.h"
#include "desktop/gtk_shell_impl.h"

// A stream that gives at most `remaining` bytes of another, from where that one stands.
// WebKit reads it on GIO's worker threads, never on the window's.
struct _PalimarSliceStream {
  // GObject needs the parent instance as the first member, because a pointer to the slice is also
  // used as a GInputStream pointer.
  GInputStream parent;
  GInputStream* base;
  guint64 remaining;
};
G_DECLARE_FINAL_TYPE(PalimarSliceStream, palimar_slice_stream, PALIMAR, SLICE_STREAM, GInputStream)
G_DEFINE_TYPE(PalimarSliceStream, palimar_slice_stream, G_TYPE_INPUT_STREAM)

static gssize palimar_slice_stream_read(GInputStream* stream, void* buffer, gsize count,
                                        GCancellable* cancellable, GError** error) {
  auto* self = PALIMAR_SLICE_STREAM(stream);
  // A read never asks for more than the slice has left. With remaining at 100 and reads of 64
  // bytes, the first takes 64, the second is cut to 36, and the third returns 0, which a
  // GInputStream reader takes as the end although the file may go on.
  const gsize wanted = static_cast<gsize>(MIN(static_cast<guint64>(count), self->remaining));
  if (wanted == 0) return 0;
  const gssize n = g_input_stream_read(self->base, buffer, wanted, cancellable, error);
  // Counts what really arrived, since a read may be short; 0 or -1 leaves the count as it was.
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

static gboolean palimar_slice_stream_close(GInputStream* stream, GCancellable* cancellable,
                                           GError** error) {
  return g_input_stream_close(PALIMAR_SLICE_STREAM(stream)->base, cancellable, error);
}

// GInputStream closes a still open stream in dispose, which runs before finalize and calls
// palimar_slice_stream_close, so base has to stay referenced until here.
static void palimar_slice_stream_finalize(GObject* object) {
  g_object_unref(PALIMAR_SLICE_STREAM(object)->base);
  G_OBJECT_CLASS(palimar_slice_stream_parent_class)->finalize(object);
}

static void palimar_slice_stream_class_init(PalimarSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = palimar_slice_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = palimar_slice_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = palimar_slice_stream_close;
}

// GObject hands out zeroed memory; on_asset_scheme fills in base and remaining before anything
// reads the slice.
static void palimar_slice_stream_init(PalimarSliceStream*) {}

namespace palimar::desktop {
namespace fs = std::filesystem;
namespace {

// Ends the request with a load error instead of an HTTP status. The code is NOT_FOUND whatever the
// message says.
void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Sends the response for the 200, 206 and 416 cases. The response takes its own reference on body,
// so the caller still drops the one it holds; length has to match the bytes that body will give.
void answer(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
            const std::string& content_type, const std::string& content_range) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Accept-Ranges", "bytes");
  if (!content_range.empty())
    soup_message_headers_append(h, "Content-Range", content_range.c_str());
  // The response takes over h, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Unescaping comes before the path is resolved, so the lookup works on the real file name:
  // "a%20b.png" becomes "a b.png". A malformed escape gives null, and the path is then empty.
  char* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  const std::string path = decoded ? decoded : "";
  g_free(decoded);
  auto resolved = app::resolve_attachment_file(impl->options.attachment_root, path);
  if (!resolved) return fail(request, resolved.error().c_str());
  const fs::path& file = *resolved;

  GFile* gfile = g_file_new_for_path(file.c_str());
  GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (!stream) return fail(request, "unreadable");
  // The size is asked of the open stream rather than the path, so it describes the file the bytes
  // come from even if the path is replaced meanwhile.
  GFileInfo* info =
      g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr);
  const auto size = static_cast<uint64_t>(info ? g_file_info_get_size(info) : 0);
  if (info) g_object_unref(info);

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  const app::ByteRangeAnswer range =
      app::resolve_byte_range(range_header ? range_header : "", size);
  const std::string type = app::attachment_content_type(file);

  if (range.kind == app::ByteRangeAnswer::Kind::kUnsatisfiable) {
    g_object_unref(stream);
    GInputStream* empty = g_memory_input_stream_new();
    answer(request, empty, 0, 416, type, app::content_range(range, size));
    g_object_unref(empty);
    return;
  }
  if (range.kind == app::ByteRangeAnswer::Kind::kWhole) {
    answer(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, type, {});
    g_object_unref(stream);
    return;
  }
  // The slice counts from wherever its base stands, so the seek has to come before the wrapping.
  if (!g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.first), G_SEEK_SET, nullptr,
                       nullptr)) {
    g_object_unref(stream);
    return fail(request, "unreadable");
  }
  auto* slice = PALIMAR_SLICE_STREAM(g_object_new(palimar_slice_stream_get_type(), nullptr));
  slice->base = G_INPUT_STREAM(stream);  // the slice owns it now
  slice->remaining = range.length();
  answer(request, G_INPUT_STREAM(slice), static_cast<gint64>(range.length()), 206, type,
         app::content_range(range, size));
  g_object_unref(slice);
}

}  // namespace palimar::desktop
