// A small non-copyable owner for an object of a decoding library (a libwebp decoder, a
// libtiff handle), chosen by a traits struct: `Type` (a pointer) and `Free`. No Win32
// here, so that the decoding cores stay portable.
#pragma once

template <typename Traits>
class Owned {
 public:
  using Type = typename Traits::Type;

  explicit Owned(Type value) : value_(value) {}
  ~Owned() {
    if (value_) Traits::Free(value_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Type Get() const { return value_; }

 private:
  Type value_;
};
