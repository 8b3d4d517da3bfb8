// The layer's one table of open objects handed out by number (kernel
// handles, menus, open menus and message boxes): a lock, the objects by
// number, and the next number to give, stepping so that a number is never
// given twice in a process. Its owner holds `lock` around every use.
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace layer {

template <typename T>
class NumberedTable {
  public:
    NumberedTable(uintptr_t first, uintptr_t step) : next_(first), step_(step) {}

    std::mutex lock;

    uintptr_t Add(T object) {
        uintptr_t number = next_;
        next_ += step_;
        objects_.emplace(number, std::move(object));
        return number;
    }
    // Null for a number not (or no longer) in the table.
    T* Find(uintptr_t number) {
        auto it = objects_.find(number);
        return it == objects_.end() ? nullptr : &it->second;
    }
    // Moves the object out into *object and forgets its number; false when
    // there is none.
    bool Take(uintptr_t number, T* object) {
        auto it = objects_.find(number);
        if (it == objects_.end())
            return false;
        *object = std::move(it->second);
        objects_.erase(it);
        return true;
    }
    void Erase(uintptr_t number) { objects_.erase(number); }
    // The first object, in the order of numbers, that `match` holds true
    // for; null when none does.
    template <typename Match>
    T* FindIf(Match match) {
        for (auto& [number, object] : objects_) {
            if (match(object))
                return &object;
        }
        return nullptr;
    }

    // A number as run-state records and desk name it, in decimal, and back:
    // only the name NameOf gives is a number's ("012", "+12" or " 12" name
    // none), so a name matches exactly as the records wrote it.
    static std::string NameOf(uintptr_t number) { return std::to_string(number); }
    static bool NumberOf(std::string_view name, uintptr_t* number) {
        uintptr_t parsed = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), parsed);
        if (error != std::errc() || end != name.data() + name.size() || NameOf(parsed) != name)
            return false;
        *number = parsed;
        return true;
    }

  private:
    std::map<uintptr_t, T> objects_;
    uintptr_t next_;
    uintptr_t step_;
};

}  // namespace layer
