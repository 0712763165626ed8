/*
 * Runs the desktop window: a GTK main loop around one WebKitGTK view that loads the embedded page
 * over its own URI scheme. A script injected into the page wraps its calls as JSON messages;
 * on_script_message sorts them into back-end commands, file dialogs and download announcements.
 * Answers return through the main loop's idle queue, which events share, so that their order
 * holds. The callbacks share one WindowState on the stack of run_window, which blocks until the
 * window is destroyed. GTK must be initialised before that, which window_display_available does.
 */
#include "platform/window.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/json/parse.hpp>

#include "core/model/json_duplicates.hpp"
#include "core/model/json_write.hpp"
#include "platform/frontend_files.hpp"

namespace vennart {

namespace {

// Registered with WebKit in run_window and repeated in kPagePrefix and kStartUri. The three must
// agree, or serve_page_file and on_decide_policy would refuse the start page itself.
constexpr const char* kScheme = "vennart";
constexpr std::string_view kPagePrefix = "vennart://app/";
constexpr const char* kStartUri = "vennart://app/index.html";
// Must match in three places: the name registered in run_window, the detail after the double colon
// of the signal connected there, and messageHandlers.vennart in the bridge script.
constexpr const char* kHandlerName = "vennart";

// Defines the page's bridge before any of its scripts runs. Answers come back as "1" + JSON (resolved) or
// "0" + JSON (rejected), so that a rejection reaches the page as the same value the loopback host sends.
constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.vennart;
  const send = async (message) => {
    const answer = await handler.postMessage(JSON.stringify(message));
    const value = answer.length > 1 ? JSON.parse(answer.slice(1)) : null;
    if (answer[0] === "1") return value;
    throw value;
  };
  const listeners = new Map();
  const deliver = (message) => {
    for (const callback of listeners.get(message.event) || []) {
      try { callback(message.payload); } catch (error) { console.error(error); }
    }
  };
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => {
      const set = listeners.get(event);
      if (set === undefined) return;
      set.delete(callback);
      if (set.size === 0) listeners.delete(event);
    };
  };
  Object.defineProperty(window, "__VENNART_EVENT__", { value: deliver, writable: false, configurable: false });
  // What closing the window would lose, as the page words it (null: nothing); the shell calls
  // __VENNART_CLOSING__ before it closes, which puts the question and answers whether to close.
  let closeQuestion = null;
  const askBeforeClose = (question) => {
    closeQuestion = question;
    return () => {
      if (closeQuestion === question) closeQuestion = null;
    };
  };
  const closing = () => {
    let question = null;
    try { question = closeQuestion ? closeQuestion() : null; } catch (error) { console.error(error); }
    return typeof question !== "string" || window.confirm(question);
  };
  Object.defineProperty(window, "__VENNART_CLOSING__", { value: closing, writable: false, configurable: false });
  Object.defineProperty(window, "__VENNART__", {
    value: Object.freeze({
      invoke: (name, args) => send({ kind: "invoke", name, args: args === undefined || args === null ? {} : args }),
      listen,
      dialog: Object.freeze({
        open: (options) => send({ kind: "dialog", op: "open", options: options || {} }),
        save: (options) => send({ kind: "dialog", op: "save", options: options || {} }),
      }),
      // The next download the page starts goes to this path; answers once the file is written.
      saveNextDownload: (path) => send({ kind: "download", path }),
      askBeforeClose,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// The page loads the loopback host's bridge script by path; in the window the bridge is already defined.
constexpr std::string_view kBridgeStub = "// The window's shell defines window.__VENNART__ itself.\n";

std::shared_ptr<spdlog::logger> window_log() {
    static auto log = spdlog::default_logger()->clone("qorvex_lib::window");
    return log;
}

// The bridge runs JSON.parse on what follows the first character of an answer, so plain text such
// as an error message or a chosen path has to pass through here before it is sent.
std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

struct WindowState {
    const WindowOptions* options = nullptr;
    IpcHandler handler;
    // Null once the window has been destroyed; the destroy handler clears it. Callbacks that close
    // the window test it first, so a second way of closing does nothing.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set while the page is being asked whether the window may close (main thread only); the page's
    // question is a confirmation only then.
    bool asking_to_close = false;
    // Cancels that asking when the window goes first, so that its answer never reaches a gone state.
    GCancellable* close_asking = nullptr;
    // The path the page chose for its next download, with the answer it waits for (main thread only).
    struct ExpectedDownload;
    // The type is only declared here because it holds a ReplyTarget, which is defined further
    // down. It is complete by the time run_window destroys its WindowState, as unique_ptr needs
    // for the deletion.
    std::unique_ptr<ExpectedDownload> expected_download;
};

// The running window, touched only on the main thread.
WindowState* g_current = nullptr;
std::atomic<bool> g_display_open{false};

bool is_page_uri(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(kPagePrefix);
}

// --- the page's files ------------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto* state = static_cast<const WindowState*>(data);
    if (!is_page_uri(webkit_uri_scheme_request_get_uri(request))) return finish_not_found(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";

    std::string_view body;
    std::string_view content_type;
    if (path == kBridgeScriptPath) {
        body = kBridgeStub;
        content_type = "text/javascript";
    } else if (const EmbeddedFile* file = find_frontend_file(path)) {
        body = file->body;
        // Cuts off the parameters: "text/html; charset=utf-8" becomes "text/html". Without a
        // semicolon find gives npos and substr keeps the whole text.
        content_type = file->content_type.substr(0, file->content_type.find(';'));
    } else {
        return finish_not_found(request);
    }
    // The embedded bytes live as long as the program: the stream reads them in place.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The header list replaces what set_content_type recorded: with nosniff a style sheet is used only
    // when its type says so.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                state->options->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// --- answers to the page ---------------------------------------------------------------------------------

// One answer on its way to the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
};

// Runs on the main thread, where the WebKit and JavaScriptCore objects may be used, and gives back
// the two references taken in ReplyTarget::take. The unique_ptr frees the record, so the source
// must not run twice; G_SOURCE_REMOVE sees to that.
gboolean deliver_reply(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    return G_SOURCE_REMOVE;
}

// Queues the answer behind everything already queued for the main loop (an event sent before the answer
// stays before it). Any thread.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool resolved, std::string_view json) {
    // An answer is one character followed by JSON: a finished download is sent as 1true, a
    // cancelled dialog as 1null, an unknown dialog as 0 and a quoted text. The JSON is copied
    // because the caller's text may be gone when the idle callback runs.
    auto* pending = new PendingReply{reply, context, std::string(resolved ? "1" : "0")};
    pending->text.append(json);
    g_idle_add(deliver_reply, pending);
}

// Stands for the one answer a message is owed. Copies share the single pair of references that
// take acquired, and deliver_reply gives that pair back, so a target is to be answered once,
// however many copies of it exist.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    static ReplyTarget take(WebKitScriptMessageReply* reply, JSCValue* message) {
        // Dialogs, downloads and commands may answer long after the signal handler has returned.
        // The reply and the context in which the answer's value is created need references of
        // their own to live that long.
        return {webkit_script_message_reply_ref(reply),
                static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))};
    }
    void answer(bool resolved, std::string_view json) const { send_reply(reply, context, resolved, json); }
};

struct WindowState::ExpectedDownload {
    std::string path;
    ReplyTarget target;
    // Set by the handler that answers first, so that on_download_finished, which also runs after a
    // failure, does not answer again.
    bool answered = false;
};

// --- downloads -------------------------------------------------------------------------------------------

// Only a download the page announced with the path the user chose is written, to that path; the page
// hears that the file was written only when it was.
gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer data) {
    auto* job = static_cast<WindowState::ExpectedDownload*>(data);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, &error);
    // g_filename_to_uri needs an absolute path, which on_script_message has already required. If
    // it fails all the same, the page gets the reason at once. The flag is set before the cancel,
    // because cancelling makes WebKit report a failure of its own.
    if (uri == nullptr) {
        job->target.answer(false, json_string(error != nullptr ? error->message : "invalid path"));
        job->answered = true;
        if (error != nullptr) g_error_free(error);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* job = static_cast<WindowState::ExpectedDownload*>(data);
    if (job->answered) return;
    job->answered = true;
    job->target.answer(false, json_string(error != nullptr ? error->message : "download failed"));
}

void on_download_finished(WebKitDownload*, gpointer data) {
    // WebKitGTK emits "finished" last, after "failed" when there was an error, so the job is freed
    // here. A job that is still unanswered at this point means the file was written.
    std::unique_ptr<WindowState::ExpectedDownload> job(static_cast<WindowState::ExpectedDownload*>(data));
    if (!job->answered) job->target.answer(true, "true");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    // The slot is filled by a "download" message from the page. When it is empty no path was
    // chosen, and the download is cancelled before any handler is attached to it.
    if (!state.expected_download) {
        window_log()->warn("a download the page did not announce was refused");
        webkit_download_cancel(download);
        return;
    }
    // Ownership passes from the slot to the signal handlers and ends in on_download_finished. The
    // slot is empty again, so one announcement allows one download.
    auto* job = state.expected_download.release();
    // The user picked this file in the save dialog.
    webkit_download_set_allow_overwrite(download, TRUE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
}

// --- native file dialogs ---------------------------------------------------------------------------------

struct DialogJob {
    ReplyTarget target;
    GtkFileChooserNative* chooser;
};

void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    // Cancelling is an answer and not an error: the page's promise resolves to null. An accepted
    // dialog that yields no local file name gives null as well.
    std::string answer = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(job->chooser))) {
            answer = json_string(chosen);
            g_free(chosen);
        }
    }
    job->target.answer(true, answer);
    g_object_unref(job->chooser);
}

// A missing member, a null and a value of another type come back as empty text, so callers have a
// single case to test for what the page left out or got wrong.
std::string text_field(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

void open_file_dialog(WindowState& state, const boost::json::object& options, bool save, ReplyTarget target) {
    const auto* directory_value = options.if_contains("directory");
    const bool directory =
        !save && directory_value != nullptr && directory_value->is_bool() && directory_value->get_bool();
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_field(options, "title");
    if (title.empty()) title = save ? "Save" : "Open";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(state.window),
                                                                action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, FALSE);
    // The page asks before it replaces an existing file (the back end refuses one without `overwrite`).
    gtk_file_chooser_set_do_overwrite_confirmation(files, FALSE);

    if (const auto* filters = options.if_contains("filters"); filters != nullptr && filters->is_array()) {
        for (const auto& entry : filters->get_array()) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_field(entry.get_object(), "name").c_str());
            if (const auto* exts = entry.get_object().if_contains("extensions");
                exts != nullptr && exts->is_array()) {
                for (const auto& ext : exts->get_array()) {
                    if (!ext.is_string()) continue;
                    const std::string pattern = fmt::format("*.{}", std::string_view(ext.get_string()));
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
            }
            gtk_file_chooser_add_filter(files, filter);
        }
    }

    const std::string default_path = text_field(options, "defaultPath");
    if (!default_path.empty()) {
        std::error_code ec;
        const std::filesystem::path path(default_path);
        // An existing folder is opened as it is. For saving, /tmp/out.csv opens /tmp and proposes
        // out.csv, since the file need not exist yet; a bare out.csv sets just the name. For
        // opening, the file itself is selected. The overload with ec answers false instead of
        // throwing when the path cannot be examined.
        if (std::filesystem::is_directory(path, ec)) {
            gtk_file_chooser_set_current_folder(files, path.c_str());
        } else if (save) {
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(files, path.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(files, path.c_str());
        }
    }

    // Lives on the heap because showing the dialog does not wait for it: this function returns at
    // once, and on_dialog_response takes over and frees the job when the person has decided.
    auto* job = new DialogJob{target, chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// --- messages from the page ------------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    // Only our own page may call the back end; a page of any other origin in this view is refused.
    if (!is_page_uri(webkit_web_view_get_uri(state.view)) || !jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(message);
    // A key given twice inside the arguments is the command's refusal; anywhere else the message is not ours.
    auto duplicate = json_read::find_duplicate_key(raw);
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(raw, ec);
    g_free(raw);
    // The path lists keys from the outside in. The message {"args":{"a":1,"a":2}} gives args and
    // a, two entries, so the command is told of it. A doubled "args" itself gives one entry and
    // spoils the whole message.
    const bool in_args = duplicate && duplicate->size() >= 2 && duplicate->front() == "args";
    // Boost.JSON accepts a repeated key without an error, so the failure is set by hand. body is
    // then null and kind empty, which leads to the "malformed message" answer below.
    if (duplicate && !in_args) ec = boost::json::error::syntax;
    const boost::json::object* body = !ec && parsed.is_object() ? &parsed.get_object() : nullptr;
    const std::string kind = body != nullptr ? text_field(*body, "kind") : std::string();
    const ReplyTarget target = ReplyTarget::take(reply, message);

    if (kind == "invoke") {
        IpcInvocation call;
        call.command = text_field(*body, "name");
        const auto* args = body->if_contains("args");
        call.args = args != nullptr ? *args : boost::json::value(boost::json::object());
        if (in_args) {
            duplicate->erase(duplicate->begin());
            call.duplicate_key = std::move(duplicate);
        }
        // The resolver carries its own copy of target, so it can answer after this function has
        // returned, and from another thread, since send_reply only queues.
        call.resolver =
            IpcResolver([target](bool resolved, std::string json) { target.answer(resolved, json); });
        bool handled = false;
        try {
            // Runs on the main thread, so a handler that takes long holds up the window. True
            // means the handler has taken on the answer; false and an exception are answered here
            // as rejections.
            handled = state.handler(call);
        } catch (const std::exception& e) {
            call.resolver.reject(json_string(e.what()));
            return TRUE;
        }
        if (!handled) call.resolver.reject(json_string(fmt::format("Command {} not found", call.command)));
    } else if (kind == "dialog") {
        const std::string op = text_field(*body, "op");
        const auto* options = body->if_contains("options");
        static const boost::json::object kNoOptions;
        const auto& given = options != nullptr && options->is_object() ? options->get_object() : kNoOptions;
        if (op == "open" || op == "save") {
            open_file_dialog(state, given, op == "save", target);
        } else {
            target.answer(false, json_string("unknown dialog"));
        }
    } else if (kind == "download") {
        const std::string path = text_field(*body, "path");
        if (path.empty() || !std::filesystem::path(path).is_absolute()) {
            target.answer(false, json_string("download path must be absolute"));
        } else {
            // A newer announcement replaces one whose download never started.
            if (state.expected_download)
                state.expected_download->target.answer(false, json_string("replaced"));
            // The record it replaces has already been answered. The new one waits until
            // on_download_started picks it up, and the page's promise stays open meanwhile, since
            // nothing is answered here.
            state.expected_download.reset(new WindowState::ExpectedDownload{path, target});
        }
    } else {
        target.answer(false, json_string("malformed message"));
    }
    return TRUE;
}

// --- navigation and automation ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The window shows our page only; links elsewhere are not followed. A blob of our own page is
        // how it hands over a download (only an announced one is written, see on_download_started).
        const std::string_view target(uri != nullptr ? uri : "");
        const bool own_blob = target.starts_with("blob:") && is_page_uri(uri + 5);
        if (!is_page_uri(uri) && target != "about:blank" && !own_blob) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void on_close_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Read before the error is freed, and acted on before data is used: run_window cancels this
    // request while it ends, and the state may be gone when the callback comes.
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A page that cannot answer (not loaded yet, or broken) holds nothing to lose.
    const bool close = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
    if (error != nullptr) g_error_free(error);
    if (value != nullptr) g_object_unref(value);
    if (cancelled) return;
    auto& state = *static_cast<WindowState*>(data);
    state.asking_to_close = false;
    if (close && state.window != nullptr) gtk_widget_destroy(state.window);
}

// The window's close button asks the page first what would be lost (pending edits, open transactions,
// connections made without saving) and closes only when nothing would be or the person agrees. The page's
// beforeunload handler cannot serve here: WebKitGTK closes a view without running it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    // FALSE lets GTK destroy the window, TRUE keeps it open. The page's answer comes later, so the
    // close is held back here and carried out in on_close_answer. A second click while the
    // question is open changes nothing.
    if (state.view == nullptr) return FALSE;
    if (state.asking_to_close) return TRUE;
    state.asking_to_close = true;
    // A page without the function yields true, which on_close_answer takes as consent. Otherwise
    // the call may open window.confirm, which arrives in on_script_dialog while asking_to_close is
    // set.
    static constexpr std::string_view script =
        "typeof window.__VENNART_CLOSING__ !== 'function' || window.__VENNART_CLOSING__()";
    webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, state.close_asking, on_close_answer, &state);
    return TRUE;
}

// The page's question before the window closes (or before it leaves, for a reload), as a desktop question
// rather than the web view's own. Under automation the driver answers it instead, as a user prompt.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const bool about_closing = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
                               (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && state.asking_to_close);
    // FALSE leaves the dialog to WebKit. That goes for ordinary alerts, prompts and confirmations,
    // for a run under automation, and for a window that is already destroyed and cannot be a
    // parent.
    if (!about_closing || state.options->automation || state.window == nullptr) return FALSE;
    GtkWidget* question =
        gtk_message_dialog_new(GTK_WINDOW(state.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "Close %s?", state.options->title.c_str());
    const char* message = webkit_script_dialog_get_message(dialog);
    if (message != nullptr && *message != '\0') {
        // The page's text is passed as an argument to "%s", so a percent sign in it is shown and
        // not read as a format.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", message);
    }
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Keep working", GTK_RESPONSE_CANCEL, "Close and discard",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    // Runs a nested main loop until the person decides, so idle callbacks and signals still arrive
    // meanwhile. Escape gives a response code other than accept and so counts as keeping the
    // window.
    const gint response = gtk_dialog_run(GTK_DIALOG(question));
    gtk_widget_destroy(question);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_ACCEPT);
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    if (state.window != nullptr) gtk_widget_destroy(state.window);
}

// The driver gets the window's existing view instead of a new one. WebKit expects a view that was
// built with is-controlled-by-automation, which run_window sets when options.automation is on.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WindowState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, static_cast<WindowState*>(data)->options->title.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// --- events ----------------------------------------------------------------------------------------------

struct PendingEvent {
    std::shared_ptr<const std::string> message;
};

gboolean deliver_event(gpointer data) {
    std::unique_ptr<PendingEvent> pending(static_cast<PendingEvent*>(data));
    if (g_current == nullptr || g_current->view == nullptr) return G_SOURCE_REMOVE;
    // The message is JSON text, which is also a JavaScript expression.
    const std::string script =
        fmt::format("window.__VENNART_EVENT__ && window.__VENNART_EVENT__({});", *pending->message);
    webkit_web_view_evaluate_javascript(g_current->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// Closes the window without asking the page. G_SOURCE_CONTINUE keeps the source installed because
// run_window removes it by its id at the end; a second signal finds window null and does no more
// than log.
gboolean on_stop_signal(gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    window_log()->info("stopping on a signal");
    if (state.window != nullptr) gtk_widget_destroy(state.window);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Success is remembered, a failure is not, so a later call tries again. gtk_init_check reports a
// missing display through its result, where gtk_init would end the process.
bool window_display_available() {
    if (g_display_open.load()) return true;
    const bool open = gtk_init_check(nullptr, nullptr);
    g_display_open.store(open);
    return open;
}

// Builds everything first, then blocks in gtk_main and takes it down afterwards. options is kept
// by pointer and events by reference, so both must outlive the call. Call it on the thread that
// initialised GTK.
void run_window(const WindowOptions& options, IpcHandler handler, EventHub& events) {
    WindowState state;
    state.options = &options;
    state.handler = std::move(handler);

    const std::string data_dir = (options.storage_dir / "data").string();
    const std::string cache_dir = (options.storage_dir / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page_file, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context (the page needs crypto.randomUUID and the clipboard), with module scripts fetched
    // in CORS mode from its own origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &state);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &state);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vennart", G_CALLBACK(on_script_message),
                     &state);
    WebKitUserScript* bridge =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE, nullptr);
    // The context, the content manager and the automation flag can be set only while the view is
    // being created, hence g_object_new. The view keeps its own references, so settings and
    // content are released right after.
    state.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(state.view, "close", G_CALLBACK(on_view_close), &state);
    g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state);

    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(state.window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry limits{};
    limits.min_width = options.min_width;
    limits.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
    g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete_event), &state);
    g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<WindowState*>(data)->window = nullptr;
                         // Ends the gtk_main call in run_window. The close button, the page
                         // closing itself and a stop signal all lead here by destroying the
                         // window.
                         gtk_main_quit();
                     }),
                     &state);

    const auto listener =
        events.subscribe([](std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
            // The web view may be used only on the main thread, so the listener merely queues the
            // event; g_idle_add can be called from any thread.
            g_idle_add(deliver_event, new PendingEvent{std::move(message)});
            // Queued ahead of any answer that follows it; the emitter need not wait for the page.
            delivered();
        });

    // Start-up blocked the stop signals in every thread; while the window runs the main loop takes them.
    const guint on_int = g_unix_signal_add(SIGINT, on_stop_signal, &state);
    const guint on_term = g_unix_signal_add(SIGTERM, on_stop_signal, &state);
    // Unblocked only now that both sources are installed: a stop signal that was pending until
    // here would otherwise end the process by its default action.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

    g_current = &state;
    state.close_asking = g_cancellable_new();
    webkit_web_view_load_uri(state.view, kStartUri);
    gtk_widget_show_all(state.window);
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    window_log()->info("window open");
    gtk_main();

    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // The signals are blocked again before the sources go, because GLib then restores the default
    // action, and a signal arriving at that moment would end the process.
    g_source_remove(on_int);
    g_source_remove(on_term);
    // Events still in the idle queue after this find g_current null and are dropped in
    // deliver_event.
    events.unsubscribe(listener);
    g_current = nullptr;
    g_cancellable_cancel(state.close_asking);
    g_object_unref(state.close_asking);
    state.view = nullptr;
    g_object_unref(context);
}

}  // namespace vennart
