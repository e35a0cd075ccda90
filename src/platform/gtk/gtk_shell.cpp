/*
 * Shows the program's pages in GTK windows with WebKit views and carries calls between page and
 * back end. A page's invoke() arrives in on_call, passes through handle_call to the command
 * handler, and its answer returns as JSON text to the waiting promise; emit() goes the other way
 * by running a script in each window. GTK and WebKit are touched on the thread that built the
 * shell, so work from other threads is posted to the main loop. Call gtk_shell_init() first, then
 * construct the shell, set its handlers and call run(). Closing the last window leads to exit(),
 * which ends the loop.
 */
#include "platform/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>

#include "common/embedded.h"
#include "common/files.h"
#include "common/local_files.h"
#include "common/log.h"

namespace quillon {

// Runs in each page before the page's own scripts. invoke() resolves with `value` when the reply
// has ok true and otherwise throws `error`. The marker property makes a second run do nothing, so
// handlers already registered are kept. Dispatch walks a copy of the handler list, because a
// handler that removes itself would otherwise make the loop skip the next one, and it catches
// exceptions so one failing handler does not stop the rest.
const char* const kNativeBridgeScript = R"JS(
(function () {
  'use strict';
  if (window.__quillonNative) return;
  Object.defineProperty(window, '__quillonNative', { value: true });
  const channel = window.webkit.messageHandlers.quillon;

  async function invoke(command, args) {
    const reply = await channel.postMessage(JSON.stringify({ command: command, args: args === undefined ? {} : args }));
    const result = JSON.parse(reply);
    if (!result.ok) throw result.error;
    return result.value;
  }

  const handlers = new Map();
  // Resolves to a function that removes the handler again.
  function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    return Promise.resolve(() => {
      const list = handlers.get(event) || [];
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    });
  }

  Object.defineProperty(window, '__quillonDispatch', {
    value: function (event, payload) {
      for (const handler of (handlers.get(event) || []).slice()) {
        try {
          handler({ event: event, payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  window.invoke = invoke;
  window.listen = listen;
})();
)JS";

namespace {

constexpr const char* kAppScheme = "quillon";
constexpr const char* kFileScheme = "quillon-file";
constexpr const char* kAppOrigin = "quillon://app/";
// Bounds how long a worker waits for the main loop, so a blocked or finished loop cannot hang it
// for good.
constexpr auto kMainThreadWait = std::chrono::seconds(5);

// Goes by the text after the last dot, in lower case: "icons/A.PNG" gives "png" and so image/png.
// A name without a dot or with an unlisted ending is served as plain bytes.
std::string mime_type(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  static const std::map<std::string, std::string> types{
      {"html", "text/html"},      {"js", "text/javascript"},  {"css", "text/css"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"bmp", "image/bmp"},       {"svg", "image/svg+xml"},   {"ico", "image/x-icon"},
      {"json", "application/json"}, {"woff2", "font/woff2"},  {"woff", "font/woff"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// WebKit takes its own copy of the error, so this one is freed here.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// quillon://app/<path>: the pages compiled into the program.
void serve_app(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto asset = find_embedded(ui_assets(), path);
  if (!asset) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "no such page asset");
    return;
  }
  // The stream reads the asset in place and gets no free function, since the bytes belong to the
  // program image.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data(), static_cast<gssize>(asset->size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size()), mime_type(path).c_str());
  g_object_unref(stream);
}

// quillon-file://local/<absolute path>: pictures under TEMP and the resource folder, nothing else.
void serve_file(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkWebShell*>(self);
  // Null when the path holds a broken escape; that becomes an empty path. Unescaping comes before
  // the folder check, so the check sees the same name the disk would.
  char* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  std::vector<std::string> roots{shell->options().temp_dir, shell->options().resource_dir.value_or("")};
  // From here on the resolved path is used, not the requested one, so the file that is read is the
  // file that was checked.
  auto real = resolve_local_file(path, roots);
  if (!real) {
    console_line("[shell] refused local file: " + path);
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not an allowed file");
    return;
  }
  // Full-screen pictures run to a few megabytes.
  auto content = read_file(*real, std::size_t{64} << 20);
  if (!content) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "cannot read the file");
    return;
  }
  // Moved to the heap because WebKit reads the stream after this function has returned.
  auto* bytes = new std::string(std::move(*content));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  // The stream owns nothing; tie the buffer's life to the stream.
  g_object_set_data_full(G_OBJECT(stream), "quillon-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), mime_type(*real).c_str());
  // Drops only this function's reference; the request keeps its own until the data is read, and
  // the buffer goes with the last one.
  g_object_unref(stream);
}

// Runs `fn` on the thread that iterates the default main context (the GTK main
// thread). Unlike g_main_context_invoke, never runs it on the calling thread,
// which could happen when the main thread is between two loop iterations.
void post_to_main_loop(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  // Idle sources normally run at a lower priority, where steady redrawing or input could hold them
  // back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  // A null context means the default one. The context takes its own reference, and `destroy` runs
  // once the callback has returned G_SOURCE_REMOVE.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// The page's pending promise. Holds its own references, so it can be answered
// after the window (and even the shell) has gone.
struct PendingReply {
  // Both references are taken in on_call and given back in free_reply.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

// Must run on the main thread, as it creates a script value; removing the source afterwards keeps
// it to one delivery.
gboolean deliver_reply(gpointer p) {
  auto* pending = static_cast<PendingReply*>(p);
  JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer p) {
  auto* pending = static_cast<PendingReply*>(p);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Receives one invoke() from a page. The answer may come during handle_call or much later from a
// worker, so the callback carries all it needs and does not use the shell. It must be called once
// only, because free_reply then drops the references; handle_call sees to that.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  char* text = jsc_value_to_string(message);
  const std::string call = text != nullptr ? text : "";
  g_free(text);
  // WebKit's own reference may end when this handler returns, while a worker is still busy with
  // the command.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  static_cast<GtkWebShell*>(self)->handle_call(
      call, [reply, context, main_thread = std::this_thread::get_id()](std::string answer) {
        auto* pending = new PendingReply{reply, context, std::move(answer)};
        // An answer given on the main thread is delivered at once; others go through the loop.
        if (std::this_thread::get_id() == main_thread) {
          deliver_reply(pending);
          free_reply(pending);
        } else {
          post_to_main_loop(deliver_reply, pending, free_reply);
        }
      });
  // Tells WebKit the reply is taken care of, even if it is still to come.
  return TRUE;
}

// Pages stay on the program's own origin; links to the web go through open_url.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Refused whatever the address is; returning TRUE means the decision has been made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !g_str_has_prefix(uri, kAppOrigin)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Leaves the decision to WebKit's default, which lets the page load.
  return FALSE;
}

// A translucent page is blended over what the window buffer holds; without
// clearing it first, earlier frames show through the new one.
gboolean clear_window(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE overwrites the pixels with transparent ones; the usual OVER would blend in nothing and
  // leave the old frame.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets drawing go on to the web view; the restored state gives it the normal operator
  // back.
  return FALSE;
}

// Reached when a window is destroyed from outside, such as by its frame. The shell's own closing
// paths disconnect this handler first.
void on_destroy(GtkWidget* window, gpointer self) { static_cast<GtkWebShell*>(self)->window_destroyed(window); }

// A missing or unreadable picture is no error; the window just goes without this icon.
void set_embedded_icon(GtkWindow* window) {
  auto png = find_embedded(ui_assets(), "icons/128x128.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns the pixbuf and the window takes its own reference, so this has to come
    // before the loader is released.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

// Must come before any window or shell is made. Returns false when no display can be opened, where
// gtk_init would end the process.
bool gtk_shell_init() {
  // The desktop's name for the program (window class, matching a .desktop file).
  // No application name: GDK would give it to a hidden leader window, a second "Quillon".
  g_set_prgname("com.quillon.app");
  return gtk_init_check(nullptr, nullptr) != 0;
}

// The constructing thread becomes the shell thread, so it has to be the one that later calls
// run(). Schemes, script and message handler are all set up here, because a window starts loading
// its page as soon as it is created.
GtkWebShell::GtkWebShell(Options options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kAppScheme, serve_app, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, kFileScheme, serve_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Makes the pages secure contexts and keeps pictures from the file scheme from being blocked as
  // mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kFileScheme);

  content_ = webkit_user_content_manager_new();
  // Only the top frame gets the bridge. Injection at document start means `invoke` and `listen`
  // exist before the page's first script runs.
  WebKitUserScript* script =
      webkit_user_script_new(kNativeBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no early message can arrive unheard.
  g_signal_connect(content_, "script-message-with-reply-received::quillon", G_CALLBACK(on_call), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "quillon", nullptr);
}

GtkWebShell::~GtkWebShell() {
  // Set first so that a later exit() does nothing.
  exiting_ = true;
  for (auto& [label, w] : windows_) {
    // Without this, destroying the window would call window_destroyed, which erases from the map
    // this loop is walking.
    g_signal_handlers_disconnect_by_data(w.window, this);
    gtk_widget_destroy(w.window);
  }
  windows_.clear();
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
  g_object_unref(context_);
}

void GtkWebShell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
void GtkWebShell::set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }

int GtkWebShell::run() {
  // After an early exit() nothing would be left to stop the loop, so it is not entered and the
  // stored status is returned.
  if (!exiting_) gtk_main();
  return exit_status_;
}

// Runs `task` at once on the shell thread; from another thread it posts the task and waits up to
// kMainThreadWait. False means it had not finished by then, not that it was cancelled: it can
// still run later, so it must own whatever it captures.
bool GtkWebShell::run_on_shell_thread(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return true;
  }
  struct Task {
    std::function<void()> fn;
    std::promise<void> done;
  };
  auto* posted = new Task{std::move(task), {}};
  // Taken before posting, because the main loop may run and delete the task straight away.
  auto future = posted->done.get_future();
  post_to_main_loop(
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Task*>(p);
        t->fn();
        t->done.set_value();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer p) { delete static_cast<Task*>(p); });
  return future.wait_for(kMainThreadWait) == std::future_status::ready;
}

std::optional<std::string> GtkWebShell::resource_dir() { return options_.resource_dir; }

void GtkWebShell::emit(const std::string& event, const Json& payload) {
  // Both parts are written as JSON, which makes them valid script literals: event tick with
  // payload 5 gives __quillonDispatch("tick", 5). The test in front makes the script do nothing in
  // a page without the bridge.
  std::string script = "window.__quillonDispatch && window.__quillonDispatch(" + dump_json(Json(event)) + ", " +
                       dump_json(payload) + ");";
  // Walks the window map when it runs, so a posted event reaches the windows open at that moment.
  // The script is copied since the caller may be gone by then.
  auto send = [this, script]() {
    for (auto& [label, w] : windows_) {
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w.view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    return true;
  };
  if (std::this_thread::get_id() == main_thread_) {
    send();
    return;
  }
  // Events carry no reply, so worker threads do not wait for the main loop.
  auto* task = new std::function<bool()>(send);
  post_to_main_loop(
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<bool()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

// Builds the window around a web view and starts loading the page. Only the view is shown here;
// the window itself stays hidden until it is shown separately.
Result<void> GtkWebShell::create_window_impl(const WindowSpec& desc, Window& created) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, desc.title.c_str());
  gtk_window_set_default_size(gw, desc.width, desc.height);
  if (desc.min_width > 0 || desc.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = desc.min_width;
    geometry.min_height = desc.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, desc.decorations);
  gtk_window_set_keep_above(gw, desc.always_on_top);
  gtk_window_move(gw, desc.x, desc.y);
  set_embedded_icon(gw);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Accelerated compositing draws a translucent page as a black window where
  // no GL is at hand (virtual displays, some remote sessions); the pages are
  // light enough to draw in software everywhere.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Context and content manager can only be given at construction. Sharing them is what gives this
  // view the two URL schemes and the bridge script.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content_, "settings", settings, nullptr));
  g_object_unref(settings);
  if (desc.transparent) {
    // The visual must be chosen before the window is realized. On a screen without an alpha visual
    // the window stays opaque.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      g_signal_connect(window, "draw", G_CALLBACK(clear_window), nullptr);
    }
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  // Without a drop target, a file dragged onto the page is not handed to WebKit.
  gtk_drag_dest_unset(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  created = Window{window, view};
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kAppOrigin) + desc.page).c_str());
  return {};
}

// Hides the window at once and destroys it later. The destroy signal is disconnected so that
// window_destroyed does not handle the same window a second time.
Result<void> GtkWebShell::close_impl(Window& w) {
  GtkWidget* window = w.window;
  gtk_widget_hide(window);
  // Destroyed from the main loop: the call that closes it may be running inside its own view.
  g_signal_handlers_disconnect_by_data(window, this);
  // Gets only the widget, so it works even if the shell is gone by the time it runs.
  g_idle_add(
      [](gpointer p) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(p));
        return G_SOURCE_REMOVE;
      },
      window);
  return {};
}

// The process ends with its last window.
void GtkWebShell::last_window_closed_impl() { exit(0); }

// Success means the script was handed to WebKit; with no callback, an exception inside it goes
// unreported.
Result<void> GtkWebShell::eval_impl(Window& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w.view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return {};
}

Result<void> GtkWebShell::show_impl(Window& w) {
  gtk_widget_show(w.window);
  // A minimized window would stay minimized if it were only shown.
  gtk_window_deiconify(GTK_WINDOW(w.window));
  return {};
}

Result<void> GtkWebShell::hide_impl(Window& w) {
  gtk_widget_hide(w.window);
  return {};
}

Result<void> GtkWebShell::minimize_impl(Window& w) {
  gtk_window_iconify(GTK_WINDOW(w.window));
  return {};
}

Result<void> GtkWebShell::focus_impl(Window& w) {
  // Shows and raises the window as well as asking for focus; the window manager has the last word.
  gtk_window_present(GTK_WINDOW(w.window));
  return {};
}

Result<void> GtkWebShell::set_size_impl(Window& w, Size inner) {
  // GTK accepts only positive sizes, so zero is refused here with an error the caller can see.
  if (inner.width <= 0 || inner.height <= 0) return make_error(ErrorKind::Invalid, "invalid window size");
  gtk_window_resize(GTK_WINDOW(w.window), inner.width, inner.height);
  return {};
}

Result<void> GtkWebShell::set_position_impl(Window& w, Point outer) {
  // Places the corner of the frame, the same point outer_position_impl reports.
  gtk_window_move(GTK_WINDOW(w.window), outer.x, outer.y);
  return {};
}

Result<void> GtkWebShell::set_always_on_top_impl(Window& w, bool on_top) {
  gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
  return {};
}

Result<void> GtkWebShell::set_opacity_impl(Window& w, double opacity) {
  // GTK limits the value to the range 0 to 1.
  gtk_widget_set_opacity(w.window, opacity);
  return {};
}

// Starts a window-manager move for a page that draws its own title bar. The request comes from a
// script call and not from a button event, so the pointer's screen position is asked from the
// seat.
Result<void> GtkWebShell::start_drag_impl(Window& w) {
  if (!gtk_widget_get_visible(w.window)) return make_error("the window is not visible");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return make_error("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the left one; the move lasts until it is released.
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, gtk_get_current_event_time());
  return {};
}

std::optional<Point> GtkWebShell::outer_position_impl(Window& w) {
  // The GDK window exists once the window has been realized; until then the position asked for is
  // returned.
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return Point{frame.x, frame.y};
  }
  Point p;
  gtk_window_get_position(GTK_WINDOW(w.window), &p.x, &p.y);
  return p;
}

std::optional<Size> GtkWebShell::inner_size_impl(Window& w) {
  Size s;
  // Leaves out the window manager's frame, the same measure set_size_impl takes.
  gtk_window_get_size(GTK_WINDOW(w.window), &s.width, &s.height);
  return s;
}

// Includes the frame: with a 30 pixel title bar, an 800 by 600 window gives 800 by 630 once shown,
// but 800 by 600 before that.
std::optional<Size> GtkWebShell::outer_size_impl(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) {
    // Never shown: no frame yet, so the size it will open with.
    Size s;
    gtk_window_get_size(GTK_WINDOW(w.window), &s.width, &s.height);
    return s;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return Size{frame.width, frame.height};
}

// A minimized window still counts as visible; is_minimized_impl tells the two apart.
std::optional<bool> GtkWebShell::is_visible_impl(Window& w) { return gtk_widget_get_visible(w.window) != 0; }

std::optional<bool> GtkWebShell::is_minimized_impl(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // A window without a GDK window has not been on screen, so the answer is false and not unknown.
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Closes all windows and ends the loop, from any thread. Only the first call counts: exit(0) after
// exit(3) leaves the status at 3.
void GtkWebShell::exit(int status) {
  on_shell_thread<bool>([this, status] {
    if (exiting_) return true;
    exiting_ = true;
    exit_status_ = status;
    for (auto& [label, w] : windows_) {
      // Disconnected and destroyed later, as in close_impl, since the command that asked for the
      // exit may be running inside one of these views.
      g_signal_handlers_disconnect_by_data(w.window, this);
      gtk_widget_hide(w.window);
      g_idle_add(
          [](gpointer p) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(p));
            return G_SOURCE_REMOVE;
          },
          w.window);
    }
    windows_.clear();
    // A set exit handler takes over ending the program. Otherwise the loop is stopped if it runs;
    // if it has not started, run() sees exiting_ and returns at once.
    if (exit_handler_) {
      exit_handler_(status);
    } else if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
    return true;
  });
}

// The widget is already being destroyed, so its entry is only forgotten. It is found by pointer
// because the signal does not carry the label.
void GtkWebShell::window_destroyed(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window == window) {
      windows_.erase(it);
      break;
    }
  }
  // Closed through the window frame: the process ends with its last window.
  if (windows_.empty()) exit(0);
}

// The inner result tells whether the icon was set, the outer optional whether the main thread
// answered in time. Label and path are captured by value because the task may run after a
// time-out.
Result<void> GtkWebShell::set_small_icon_from_file(const std::string& label, const std::string& path) {
  auto done = on_shell_thread<Result<void>>([this, label, path]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return make_error(ErrorKind::NotFound, window_not_found_text(label));
    GError* error = nullptr;
    // Scales the picture to fit 32 by 32 and keeps its proportions.
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(path.c_str(), 32, 32, &error);
    if (icon == nullptr) {
      const bool missing = error != nullptr && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      // The message is copied before the error that owns it is freed.
      std::string why = error != nullptr ? error->message : "cannot load " + path;
      if (error != nullptr) g_error_free(error);
      return make_error(missing ? ErrorKind::NotFound : ErrorKind::Failed, std::move(why));
    }
    gtk_window_set_icon(GTK_WINDOW(w->window), icon);
    g_object_unref(icon);
    return {};
  });
  if (!done) return make_error(ErrorKind::NoAnswer, kNoAnswerText);
  return *done;
}

// Expects an object such as {"command": "open", "args": {}} and answers with ok and value, or with
// ok false and an error text. Calls refused here are answered too, so the page's promise does not
// stay pending.
void GtkWebShell::handle_call(const std::string& message, std::function<void(std::string)> answer) {
  auto reply_error = [](const std::string& text) { return dump_json(Json{{"ok", false}, {"error", text}}); };
  auto call = parse_json(message);
  if (!call || !call->is_object() || !call->contains("command") || !(*call)["command"].is_string()) {
    return answer(reply_error("malformed call"));
  }
  // Missing and null arguments both become an empty object; a list such as [1] is refused.
  Json args = call->value("args", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return answer(reply_error("arguments must be an object"));
  if (!handler_) return answer(reply_error("the back end is not ready"));
  // Reply can be copied, so its copies share one callback and one flag.
  auto shared_answer = std::make_shared<std::function<void(std::string)>>(std::move(answer));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [shared_answer, answered, reply_error](CommandResult r) {
    // The exchange lets just the first answer through, even when two threads reply together or the
    // handler throws after answering.
    if (answered->exchange(true)) return;
    (*shared_answer)(r.ok ? dump_json(Json{{"ok", true}, {"value", r.value}}) : reply_error(r.error));
  };
  try {
    handler_((*call)["command"].get<std::string>(), args, reply);
  } catch (const std::exception& e) {
    // Only when the handler failed before answering.
    reply(CommandResult{false, nullptr, e.what()});
  }
}

// Runs a script and waits for its value as JSON text: 1+1 gives 2 and void 0 gives undefined. No
// window, a script error or a time-out gives nullopt. Call it on the shell thread; it turns the
// main loop meanwhile, so other events and posted tasks run before it returns.
std::optional<std::string> GtkWebShell::eval_for_result(const std::string& label, const std::string& script,
                                                        int timeout_ms) {
  Window* w = find(label);
  if (w == nullptr) return std::nullopt;
  struct Pending {
    bool done = false;
    std::optional<std::string> json;
  };
  // The callback and this function each hold a share, so a result that arrives after the time-out
  // still has somewhere to be written.
  auto* pending = new std::shared_ptr<Pending>(std::make_shared<Pending>());
  std::shared_ptr<Pending> mine = *pending;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(w->view), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer p) {
        // Takes over the heap-allocated share and frees it on return.
        std::unique_ptr<std::shared_ptr<Pending>> owner(static_cast<std::shared_ptr<Pending>*>(p));
        Pending& st = **owner;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        if (value != nullptr) {
          if (jsc_value_is_undefined(value)) {
            st.json = "undefined";
          } else if (char* text = jsc_value_to_json(value, 0)) {
            st.json = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        st.done = true;
      },
      pending);
  // Blocks in the main loop like gtk_main; the timer only bounds each wait.
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!mine->done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick would otherwise keep waking the main loop for good.
  g_source_remove(tick);
  return mine->json;
}

// Gives 0, which is no valid X11 window, for an unknown label, a window not yet realized, or a
// display other than X11 such as Wayland.
unsigned long GtkWebShell::x11_window_id(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return gdk_x11_window_get_xid(gdk);
}

}  // namespace quillon
