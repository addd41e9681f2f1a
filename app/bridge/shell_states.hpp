#pragma once
// Shared states registered with a shell by their type, beside the App (which AppHandle holds):
// the updater and the pending bridge replies. A state is looked up by the shell it was registered
// with, so two shells in one process (tests) keep their own.
#include <map>
#include <memory>
#include <mutex>

namespace pos {

class Shell;

template <class T>
class ShellStates {
 public:
  static void manage(const Shell& shell, std::shared_ptr<T> state) {
    std::lock_guard lock(mutex());
    if (state) {
      map()[&shell] = std::move(state);
    } else {
      map().erase(&shell);
    }
  }
  // The state registered with `shell`, or null.
  static std::shared_ptr<T> get(const Shell& shell) {
    std::lock_guard lock(mutex());
    auto it = map().find(&shell);
    return it == map().end() ? nullptr : it->second;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<const Shell*, std::shared_ptr<T>>& map() {
    static std::map<const Shell*, std::shared_ptr<T>> m;
    return m;
  }
};

}  // namespace pos
