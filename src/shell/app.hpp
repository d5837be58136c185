#pragma once
// What the backend sees of the running application: a copyable handle through which tasks send
// events to the page and ask the shell for the few things that outlive a command.
// Every member may be called from any thread; the shell carries the work over to the main thread.

#include <memory>
#include <string>
#include <string_view>

namespace vindle::shell {

class Backlog;

class App {
 public:
  virtual ~App() = default;

  // Sends `event` with a JSON payload to every listener of the page. The payload is JSON text that
  // one of the program's own serialisers wrote, and is passed on unread: text from outside (an
  // engine's record, the page's arguments) is read and written again before it gets here.
  // False when the name is not a valid event name (letters, digits, "-", "/", ":", "_") or
  // the application is gone; the send itself is not awaited.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;

  // `emit`, counting the event in `backlog` until the page has run it. A handle without a page to
  // pace (a test's, a benchmark's) may leave the backlog alone.
  virtual bool emit_counted(std::string_view event, std::string payload_json, std::shared_ptr<Backlog> backlog) {
    (void)backlog;
    return emit(event, std::move(payload_json));
  }

  // The same, to the listeners of the window labelled `window_label` only.
  virtual bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;

  // Asks the application to end its loop with `status`.
  virtual void exit(int status) = 0;

  // Makes the window labelled `label` visible, then asks it to take the focus; false when there is
  // no such window. The outcomes of the two requests are not reported. Called off the main thread,
  // the work is handed to the main thread and the answer is true.
  virtual bool show_window(std::string_view label) = 0;
};

using AppHandle = std::shared_ptr<App>;

// True when `name` is a valid event name.
bool is_valid_event_name(std::string_view name);

}  // namespace vindle::shell
