// The layer's process-wide objects (tables of windows, menus, handles, the
// registry's cache): each made on first use and never destroyed, because
// threads (the service loop, the bus thread, a program's own) may still use
// it after static destructors have run at exit.
#pragma once

#include <new>
#include <utility>

namespace layer {

// Held in a function-local static: `static layer::Lasting<Table> table;`.
// The object lives in the static's own storage, built once by the first
// call (thread-safe, as every local static), and its destructor never runs.
template <typename T>
class Lasting {
  public:
    template <typename... Args>
    explicit Lasting(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace layer
