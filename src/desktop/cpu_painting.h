#pragma once
// The pages are painted on the CPU, without WebKit's GPU compositing, unless the user has
// chosen otherwise in the environment. Then this process draws nothing with GL at all,
// yet the toolkit and WebKit would each still load the system's GL driver into it.

#include <functional>

namespace palimar::desktop {

class CpuPainting {
 public:
  // Reads whether the choice is ours: the user has set no compositing mode of their own.
  CpuPainting();

  // Starts the toolkit (`start`, gtk_init) without its GL probe, and makes WebKit's
  // context (`make_context`) with compositing off and with no EGL driver for this
  // process. Each setting is in the environment only while it is read: the web process
  // WebKit starts later still finds its EGL driver, and the programs we start (a
  // terminal, an IDE, a browser for a link) paint as they always do.
  bool start_toolkit(const std::function<bool()>& start) const;
  void make_context(const std::function<void()>& make_context) const;

 private:
  bool ours_;
};

}  // namespace palimar::desktop
