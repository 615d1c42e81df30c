// Holders for libheif's objects, each released on every way out.
#pragma once

#include <libheif/heif.h>

namespace heif {

class Context {
 public:
  Context() : context_(heif_context_alloc()) {}
  ~Context() {
    if (context_) heif_context_free(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  heif_context* Get() const { return context_; }

 private:
  heif_context* context_;
};

class Handle {
 public:
  Handle() = default;
  ~Handle() {
    if (handle_) heif_image_handle_release(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  heif_image_handle* Get() const { return handle_; }
  heif_image_handle** Out() { return &handle_; }

 private:
  heif_image_handle* handle_ = nullptr;
};

class Image {
 public:
  Image() = default;
  ~Image() {
    if (image_) heif_image_release(image_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  heif_image* Get() const { return image_; }
  heif_image** Out() { return &image_; }

 private:
  heif_image* image_ = nullptr;
};

class Options {
 public:
  Options() : options_(heif_decoding_options_alloc()) {}
  ~Options() {
    if (options_) heif_decoding_options_free(options_);
  }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  heif_decoding_options* Get() const { return options_; }

 private:
  heif_decoding_options* options_;
};

// heif_init and heif_deinit in pairs: libheif counts them.
class Library {
 public:
  Library() : ready_(heif_init(nullptr).code == heif_error_Ok) {}
  ~Library() {
    if (ready_) heif_deinit();
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool Ready() const { return ready_; }

 private:
  bool ready_;
};

}  // namespace heif
