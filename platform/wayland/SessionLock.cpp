/*
 * Holds a screen lock through the Wayland ext-session-lock protocol. It draws a lock surface on
 * each output into shared-memory buffers and passes keyboard and pointer input to the caller's
 * callbacks. Connect binds the globals from the registry. Lock asks the manager for a lock and
 * adds one lock surface per output; configure events then size each surface and paint it through
 * the caller's painter, and each surface keeps at most two buffers, repainting on release when it
 * was marked dirty. The state goes Unlocked, Locking, then Locked, or to Refused when the
 * compositor finishes the lock. The caller polls Descriptor and calls Dispatch to run the
 * handlers.
 */
#include "platform/wayland/SessionLock.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "ext-session-lock-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tavrin::platform {

namespace {

// One shared-memory picture of a lock surface; busy while the compositor reads it.
struct Buffer {
  wl_buffer* buffer = nullptr;
  void* data = MAP_FAILED;
  std::size_t size = 0;
  int width = 0, height = 0, stride = 0;
  // Set when the buffer is attached and committed, and cleared by the compositor's release event.
  bool busy = false;
  std::function<void()> released;  // the compositor gave it back
  // The file descriptor is already closed by NewBuffer; the mapping here and the buffer object
  // hold the memory until this destructor runs.
  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

std::unique_ptr<Buffer> NewBuffer(wl_shm* shm, int width, int height) {
  auto buffer = std::make_unique<Buffer>();
  buffer->width = width;
  buffer->height = height;
  // Four bytes per pixel for XRGB8888: 1920×1080 gives a stride of 7680 and 8,294,400 bytes.
  buffer->stride = width * 4;
  buffer->size = static_cast<std::size_t>(buffer->stride) * static_cast<std::size_t>(height);
  // An anonymous memory file; the name is only a label.
  const int fd = ::memfd_create("tavrin-lock", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // The file must reach the picture's size before it is mapped. On any failure the descriptor is
  // closed, and the Buffer destructor skips the unmap while `data` is still MAP_FAILED.
  if (::ftruncate(fd, static_cast<off_t>(buffer->size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  buffer->data = ::mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (buffer->data == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  // The pool only serves to make this one buffer; the buffer keeps the pool's memory alive, so
  // destroying the pool and closing the descriptor straight away is allowed.
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(buffer->size));
  buffer->buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, buffer->stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

}  // namespace

// The state behind SessionLock; each Wayland handler gets a pointer to it, or to an Output,
// Surface or Buffer of it, as listener data.
struct SessionLock::Impl {
  struct Output;
  // The lock's surface on one output.
  struct Surface {
    Impl* impl = nullptr;
    Output* output = nullptr;
    wl_surface* surface = nullptr;
    ext_session_lock_surface_v1* role = nullptr;
    int width = 0, height = 0;
    // Set by the first configure; until then PaintSurface only marks the surface dirty.
    bool configured = false;
    bool dirty = false;  // to be painted as soon as a buffer is free
    std::vector<std::unique_ptr<Buffer>> buffers;
    ~Surface() {
      // The buffers go before the role and the surface they were attached to.
      buffers.clear();
      if (role) ext_session_lock_surface_v1_destroy(role);
      if (surface) wl_surface_destroy(surface);
    }
  };
  struct Output {
    Impl* impl = nullptr;
    // Matched in global_remove to drop this output when the compositor withdraws it.
    std::uint32_t name = 0;  // the registry's
    wl_output* output = nullptr;
    zxdg_output_v1* place = nullptr;  // where it is on the desktop, as the toolkit sees it
    int x = 0, y = 0;
    std::unique_ptr<Surface> surface;
    ~Output() {
      // The lock surface goes first, since it was made for this wl_output.
      surface.reset();
      if (place) zxdg_output_v1_destroy(place);
      // Released, so that the compositor forgets it too (destroying forgets it here only).
      if (output) {
        if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
          wl_output_release(output);
        } else {
          wl_output_destroy(output);
        }
      }
    }
    // Runs both when the output arrives and when the xdg-output manager is bound; whichever of the
    // two comes second makes the request.
    void Place() {
      if (place || !impl->places) return;
      place = zxdg_output_manager_v1_get_xdg_output(impl->places, output);
      zxdg_output_v1_add_listener(place, &kPlaceListener, this);
    }
  };

  Events events;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  ext_session_lock_manager_v1* manager = nullptr;
  zxdg_output_manager_v1* places = nullptr;
  ext_session_lock_v1* lock = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  State state = State::Unlocked;
  // Read by Answering to time how long a lock request has gone unanswered.
  std::chrono::steady_clock::time_point asked;  // when the lock was last asked for
  std::function<void(const Canvas&)> paint;

  // Made together with Impl; Connect gives up when this is null.
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* keys = nullptr;

  wl_cursor_theme* cursorTheme = nullptr;
  wl_surface* cursorSurface = nullptr;
  // The lock surface under the pointer, or null; it is cleared wherever surfaces are destroyed
  // (DropSurfaces, ReleasePointer, global_remove, leave).
  Surface* pointerOn = nullptr;
  double pointerX = 0, pointerY = 0;

  ~Impl() {
    // Outputs and their lock surfaces go first, then the input devices and globals, then xkb. The
    // display connection goes last, since every proxy belongs to it.
    outputs.clear();
    ReleaseKeyboard();
    ReleasePointer();
    if (cursorSurface) wl_surface_destroy(cursorSurface);
    if (cursorTheme) wl_cursor_theme_destroy(cursorTheme);
    if (seat) wl_seat_destroy(seat);
    if (manager) ext_session_lock_manager_v1_destroy(manager);
    if (places) zxdg_output_manager_v1_destroy(places);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (keys) xkb_state_unref(keys);
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(xkb);
    if (display) wl_display_disconnect(display);
  }

  void ReleaseKeyboard() {
    if (!keyboard) return;
    // Release also tells the compositor; older protocol versions only allow a local destroy.
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard);
    } else {
      wl_keyboard_destroy(keyboard);
    }
    keyboard = nullptr;
  }
  void ReleasePointer() {
    pointerOn = nullptr;
    if (!pointer) return;
    if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
      wl_pointer_release(pointer);
    } else {
      wl_pointer_destroy(pointer);
    }
    pointer = nullptr;
  }

  // Runs from Lock for every known output and from the registry for an output that appears later.
  // It does nothing without a lock or compositor, or when the output already has a surface. The
  // new surface is not painted until its configure event.
  void AddSurface(Output& output) {
    if (!lock || output.surface || !compositor) return;
    auto surface = std::make_unique<Surface>();
    surface->impl = this;
    surface->output = &output;
    surface->surface = wl_compositor_create_surface(compositor);
    surface->role = ext_session_lock_v1_get_lock_surface(lock, surface->surface, output.output);
    ext_session_lock_surface_v1_add_listener(surface->role, &kSurfaceListener, surface.get());
    output.surface = std::move(surface);
  }

  void DropSurfaces() {
    // Cleared first, since it points into the surfaces being destroyed.
    pointerOn = nullptr;
    for (auto& output : outputs) output->surface.reset();
  }

  // Paints one surface into a free buffer of its size; when none is free, it is painted as soon
  // as the compositor gives one back.
  void PaintSurface(Surface& surface) {
    // Marked before the early returns: an unconfigured surface, a missing painter or no free
    // buffer leaves it dirty, so the next configure or buffer release repaints it.
    surface.dirty = true;
    if (!surface.configured || !paint || !shm) return;
    Buffer* free = nullptr;
    for (auto& buffer : surface.buffers) {
      // Takes the last buffer the compositor is not reading.
      if (!buffer->busy) free = buffer.get();
    }
    // Double buffering: a second buffer is made only while fewer than two exist; with both busy,
    // painting waits for a release.
    if (!free && surface.buffers.size() < 2) {
      auto buffer = NewBuffer(shm, surface.width, surface.height);
      if (!buffer) return;
      wl_buffer_add_listener(buffer->buffer, &kBufferListener, buffer.get());
      // Captures the surface by reference, which holds because the surface owns the buffer and its
      // callback.
      buffer->released = [this, &surface] {
        if (surface.dirty) PaintSurface(surface);
      };
      free = buffer.get();
      surface.buffers.push_back(std::move(buffer));
    }
    if (!free) return;
    surface.dirty = false;
    // Passes the output's desktop offset with the pixels, so the painter can draw its own part of
    // one desktop-wide picture.
    Canvas canvas{static_cast<std::uint32_t*>(free->data),
                  free->width,
                  free->height,
                  free->stride,
                  surface.output->x,
                  surface.output->y};
    paint(canvas);
    free->busy = true;
    wl_surface_attach(surface.surface, free->buffer, 0, 0);
    // The whole buffer is marked as changed.
    wl_surface_damage(surface.surface, 0, 0, free->width, free->height);
    wl_surface_commit(surface.surface);
  }

  // Maps a wl_surface from a pointer enter to the lock surface that owns it; other surfaces give
  // null.
  Surface* SurfaceOf(wl_surface* wl) {
    for (auto& output : outputs) {
      if (output->surface && output->surface->surface == wl) return output->surface.get();
    }
    return nullptr;
  }

  void SendPointer(PointerEvent event, std::uint32_t button = 0, double wheel = 0) {
    if (!events.pointer) return;
    Pointer p;
    p.event = event;
    p.button = button;
    p.wheel = wheel;
    if (pointerOn) {
      // Surface-local positions become desktop ones: an output at x 1920 with the pointer at 10
      // gives 1930. With no surface under the pointer, the position fields keep their defaults.
      p.x = pointerOn->output->x + pointerX;
      p.y = pointerOn->output->y + pointerY;
    }
    events.pointer(p);
  }

  static const wl_registry_listener kRegistryListener;
  static const ext_session_lock_v1_listener kLockListener;
  static const ext_session_lock_surface_v1_listener kSurfaceListener;
  static const wl_buffer_listener kBufferListener;
  static const wl_output_listener kOutputListener;
  static const zxdg_output_v1_listener kPlaceListener;
  static const wl_seat_listener kSeatListener;
  static const wl_keyboard_listener kKeyboardListener;
  static const wl_pointer_listener kPointerListener;
};

const wl_buffer_listener SessionLock::Impl::kBufferListener = {
    .release =
        [](void* data, wl_buffer*) {
          auto* buffer = static_cast<Buffer*>(data);
          // The buffer is free again before `released` runs, so a repaint can reuse this very
          // buffer.
          buffer->busy = false;
          if (buffer->released) buffer->released();
        },
};

const ext_session_lock_surface_v1_listener SessionLock::Impl::kSurfaceListener = {
    .configure =
        [](void* data, ext_session_lock_surface_v1* role, std::uint32_t serial, std::uint32_t width,
           std::uint32_t height) {
          auto* surface = static_cast<Surface*>(data);
          // The configure must be acknowledged before a buffer of the new size is committed.
          ext_session_lock_surface_v1_ack_configure(role, serial);
          if (static_cast<int>(width) != surface->width ||
              static_cast<int>(height) != surface->height) {
            // Buffers of the old size are dropped; one the compositor still reads goes with it
            // (destroying a buffer in use is allowed: the compositor keeps its copy).
            surface->buffers.clear();
            surface->width = static_cast<int>(width);
            surface->height = static_cast<int>(height);
          }
          surface->configured = true;
          // Every configure repaints, even when the size is unchanged.
          surface->impl->PaintSurface(*surface);
        },
};

const ext_session_lock_v1_listener SessionLock::Impl::kLockListener = {
    .locked =
        [](void* data, ext_session_lock_v1*) {
          auto* impl = static_cast<Impl*>(data);
          // The compositor confirms that the session is locked.
          impl->state = State::Locked;
          if (impl->events.locked) impl->events.locked();
        },
    .finished =
        [](void* data, ext_session_lock_v1* lock) {
          auto* impl = static_cast<Impl*>(data);
          // The compositor refused the lock or ended it; the surfaces go before the lock object.
          impl->DropSurfaces();
          // Only a lock that held may (and must) be given back by unlocking.
          if (impl->state == State::Locked) {
            ext_session_lock_v1_unlock_and_destroy(lock);
          } else {
            ext_session_lock_v1_destroy(lock);
          }
          impl->lock = nullptr;
          // Stays Refused until Unlock turns it back into Unlocked, and no new Lock starts
          // meanwhile only if the caller waits for that.
          impl->state = State::Refused;
          if (impl->events.finished) impl->events.finished();
        },
};

const wl_output_listener SessionLock::Impl::kOutputListener = {
    .geometry =
        [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
           std::int32_t, const char*, const char*, std::int32_t) {
          // The compositor's own idea of the place; the toolkit's (xdg-output) wins where offered.
          auto* output = static_cast<Output*>(data);
          if (output->place) return;
          output->x = x;
          output->y = y;
        },
    .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    .done =
        [](void* data, wl_output*) {
          // Moved: its surface shows another part of the desktop.
          auto* output = static_cast<Output*>(data);
          // `done` closes a batch of output changes, so the surface is redrawn once per batch.
          if (output->surface) output->surface->impl->PaintSurface(*output->surface);
        },
    .scale = [](void*, wl_output*, std::int32_t) {},
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener SessionLock::Impl::kPlaceListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
          auto* output = static_cast<Output*>(data);
          output->x = x;
          output->y = y;
        },
    .logical_size = [](void*, zxdg_output_v1*, std::int32_t, std::int32_t) {},
    .done =
        [](void* data, zxdg_output_v1*) {
          auto* output = static_cast<Output*>(data);
          // The xdg-output batch is complete; the new place is drawn.
          if (output->surface) output->impl->PaintSurface(*output->surface);
        },
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

const wl_keyboard_listener SessionLock::Impl::kKeyboardListener = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          auto* impl = static_cast<Impl*>(data);
          if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            // The keymap arrives as a file; strnlen bounds the text by `size`, so a missing
            // trailing NUL does no harm.
            void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
              xkb_keymap* keymap = xkb_keymap_new_from_buffer(
                  impl->xkb, static_cast<const char*>(text),
                  strnlen(static_cast<const char*>(text), size), XKB_KEYMAP_FORMAT_TEXT_V1,
                  XKB_KEYMAP_COMPILE_NO_FLAGS);
              ::munmap(text, size);
              if (keymap) {
                // The old keymap and state are replaced only once the new keymap compiles; a
                // failed compile keeps them.
                if (impl->keys) xkb_state_unref(impl->keys);
                if (impl->keymap) xkb_keymap_unref(impl->keymap);
                impl->keymap = keymap;
                impl->keys = xkb_state_new(keymap);
              }
            }
          }
          ::close(fd);
        },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
          auto* impl = static_cast<Impl*>(data);
          if (!impl->keys || !impl->events.key) return;
          Key k;
          // For example, evdev KEY_A (30) becomes 38.
          k.keycode = key + 8;  // the kernel's code → XKB's
          k.pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
          k.keysym = xkb_state_key_get_one_sym(impl->keys, k.keycode);
          // Zero-filled; xkb writes NUL-terminated text, cut short if it is longer than the
          // buffer.
          char text[64] = {};
          xkb_state_key_get_utf8(impl->keys, k.keycode, text, sizeof text);
          k.text = text;
          // Handed on as a raw pointer; it becomes invalid once a new keymap replaces the state.
          k.state = impl->keys;
          impl->events.key(k);
        },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
          auto* impl = static_cast<Impl*>(data);
          // `group` is passed as the locked layout, with the depressed and latched layouts set to
          // 0.
          if (impl->keys)
            xkb_state_update_mask(impl->keys, depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener SessionLock::Impl::kPointerListener = {
    .enter =
        [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
           wl_fixed_t y) {
          auto* impl = static_cast<Impl*>(data);
          // An unknown surface gives null, and SendPointer then reports no position.
          impl->pointerOn = impl->SurfaceOf(surface);
          impl->pointerX = wl_fixed_to_double(x);
          impl->pointerY = wl_fixed_to_double(y);
          // The compositor shows no pointer over a surface that sets none. The theme is loaded
          // when the pointer first comes, not at the start, which only waits for the lock.
          if (!impl->cursorTheme && impl->shm && impl->compositor) {
            // Without a cursor theme installed, the library's own pointer images are used.
            impl->cursorTheme = wl_cursor_theme_load(nullptr, 24, impl->shm);
            impl->cursorSurface = wl_compositor_create_surface(impl->compositor);
          }
          if (impl->cursorTheme && impl->cursorSurface) {
            // Only the first frame of the standard arrow cursor is shown, even if the cursor is
            // animated.
            if (wl_cursor* cursor = wl_cursor_theme_get_cursor(impl->cursorTheme, "left_ptr");
                cursor && cursor->image_count > 0) {
              wl_cursor_image* image = cursor->images[0];
              wl_surface_attach(impl->cursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
              wl_surface_damage(impl->cursorSurface, 0, 0, static_cast<std::int32_t>(image->width),
                                static_cast<std::int32_t>(image->height));
              wl_surface_commit(impl->cursorSurface);
              // Setting a cursor needs the serial of this enter event.
              wl_pointer_set_cursor(pointer, serial, impl->cursorSurface,
                                    static_cast<std::int32_t>(image->hotspot_x),
                                    static_cast<std::int32_t>(image->hotspot_y));
            }
          }
          // Entering is reported as motion to the new position.
          impl->SendPointer(PointerEvent::Motion);
        },
    .leave =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
          auto* impl = static_cast<Impl*>(data);
          // Leave is sent while the surface is still known, so it carries the last position.
          impl->SendPointer(PointerEvent::Leave);
          impl->pointerOn = nullptr;
        },
    .motion =
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
          auto* impl = static_cast<Impl*>(data);
          impl->pointerX = wl_fixed_to_double(x);
          impl->pointerY = wl_fixed_to_double(y);
          impl->SendPointer(PointerEvent::Motion);
        },
    .button =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
           std::uint32_t state) {
          static_cast<Impl*>(data)->SendPointer(state == WL_POINTER_BUTTON_STATE_PRESSED
                                                    ? PointerEvent::Press
                                                    : PointerEvent::Release,
                                                button);
        },
    .axis =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
          // Only vertical scrolling is passed on; horizontal scroll is ignored.
          if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) {
            static_cast<Impl*>(data)->SendPointer(PointerEvent::Wheel, 0,
                                                  wl_fixed_to_double(value));
          }
        },
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_seat_listener SessionLock::Impl::kSeatListener = {
    .capabilities =
        [](void* data, wl_seat* seat, std::uint32_t capabilities) {
          auto* impl = static_cast<Impl*>(data);
          // Capabilities can change at any time; the keyboard and pointer are obtained or released
          // to match them.
          const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
          const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
          if (keyboard && !impl->keyboard) {
            impl->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(impl->keyboard, &kKeyboardListener, impl);
          } else if (!keyboard && impl->keyboard) {
            impl->ReleaseKeyboard();
          }
          if (pointer && !impl->pointer) {
            impl->pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(impl->pointer, &kPointerListener, impl);
          } else if (!pointer && impl->pointer) {
            impl->ReleasePointer();
          }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener SessionLock::Impl::kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
          auto* impl = static_cast<Impl*>(data);
          const auto bind = [&](const wl_interface* what, std::uint32_t most) {
            // Binds at the lower of the compositor's version and the highest version this code
            // handles.
            return wl_registry_bind(registry, name, what, std::min(version, most));
          };
          const std::string_view kind = interface;
          // Only the first global of each kind is kept; outputs are the exception, and each of
          // them is added.
          if (kind == wl_compositor_interface.name && !impl->compositor) {
            impl->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
          } else if (kind == wl_shm_interface.name && !impl->shm) {
            impl->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
          } else if (kind == wl_seat_interface.name && !impl->seat) {
            impl->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
            wl_seat_add_listener(impl->seat, &kSeatListener, impl);
          } else if (kind == ext_session_lock_manager_v1_interface.name && !impl->manager) {
            impl->manager = static_cast<ext_session_lock_manager_v1*>(
                bind(&ext_session_lock_manager_v1_interface, 1));
          } else if (kind == zxdg_output_manager_v1_interface.name && !impl->places) {
            impl->places =
                static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
            // Outputs announced before the manager get their places now.
            for (auto& output : impl->outputs) output->Place();
          } else if (kind == wl_output_interface.name) {
            auto output = std::make_unique<Output>();
            output->impl = impl;
            output->name = name;
            output->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
            wl_output_add_listener(output->output, &kOutputListener, output.get());
            output->Place();
            // While a lock exists, a new output gets its own lock surface; otherwise this does
            // nothing, and a later Lock adds the surface.
            impl->AddSurface(*output);
            impl->outputs.push_back(std::move(output));
          }
        },
    .global_remove =
        [](void* data, wl_registry*, std::uint32_t name) {
          auto* impl = static_cast<Impl*>(data);
          auto& outputs = impl->outputs;
          const auto gone =
              std::find_if(outputs.begin(), outputs.end(),
                           [name](const auto& output) { return output->name == name; });
          // Removals of other globals are ignored.
          if (gone == outputs.end()) return;
          // Cleared before the erase, which destroys this output's surface.
          if (impl->pointerOn && impl->pointerOn->output == gone->get()) impl->pointerOn = nullptr;
          outputs.erase(gone);
        },
};

SessionLock::SessionLock(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
SessionLock::~SessionLock() = default;

std::unique_ptr<SessionLock> SessionLock::Connect(Events events) {
  auto impl = std::make_unique<Impl>();
  impl->events = std::move(events);
  // The null name connects to the display named by the environment. On any failure the returned
  // null drops Impl, whose destructor frees what was made.
  impl->display = wl_display_connect(nullptr);
  if (!impl->display || !impl->xkb) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &SessionLock::Impl::kRegistryListener, impl.get());
  // The globals, then what binding them brought (the seat's devices, the outputs' places).
  if (wl_display_roundtrip(impl->display) < 0 || wl_display_roundtrip(impl->display) < 0) {
    return nullptr;
  }
  return std::unique_ptr<SessionLock>(new SessionLock(std::move(impl)));
}

void SessionLock::SetEvents(Events events) {
  d_->events = std::move(events);
}

bool SessionLock::Offered() const {
  // A lock needs all three globals to make and paint its surfaces.
  return d_->manager && d_->compositor && d_->shm;
}

int SessionLock::Descriptor() const {
  return wl_display_get_fd(d_->display);
}

bool SessionLock::Dispatch() {
  wl_display* display = d_->display;
  // Read what arrived without blocking, then handle everything queued.
  while (wl_display_prepare_read(display) != 0) {
    // Queued events must be handled until prepare_read succeeds; only then may the socket be read.
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_read_events(display) < 0) return false;
  if (wl_display_dispatch_pending(display) < 0) return false;
  // Sends what the handlers asked for, such as configure acks and buffer commits.
  Flush();
  // A protocol error on the connection makes this false.
  return wl_display_get_error(display) == 0;
}

void SessionLock::Flush() {
  wl_display_flush(d_->display);
}

void SessionLock::Lock() {
  // Does nothing while a lock is pending or held.
  if (!Offered() || d_->lock) return;
  d_->state = State::Locking;
  d_->asked = std::chrono::steady_clock::now();
  d_->lock = ext_session_lock_manager_v1_lock(d_->manager);
  ext_session_lock_v1_add_listener(d_->lock, &SessionLock::Impl::kLockListener, d_.get());
  // Outputs that appear after this point get their surfaces from the registry handler.
  for (auto& output : d_->outputs) d_->AddSurface(*output);
  Flush();
}

void SessionLock::Unlock() {
  // An answer may be on its way: destroying a lock the compositor has granted meanwhile would be
  // a protocol error (and the session would stay locked).
  if (d_->lock && d_->state == State::Locking) wl_display_roundtrip(d_->display);
  // A refused lock was already destroyed by its finished handler, so only the state is reset.
  if (!d_->lock) {
    if (d_->state == State::Refused) d_->state = State::Unlocked;
    return;
  }
  if (d_->state == State::Locked) {
    // Only a granted lock may be unlocked; a pending one is just destroyed.
    ext_session_lock_v1_unlock_and_destroy(d_->lock);
  } else {
    ext_session_lock_v1_destroy(d_->lock);
  }
  d_->lock = nullptr;
  d_->DropSurfaces();
  d_->state = State::Unlocked;
  // Unlocked only once the compositor has handled the request.
  wl_display_roundtrip(d_->display);
}

SessionLock::State SessionLock::state() const {
  return d_->state;
}

bool SessionLock::Answering() const {
  // True only while no answer has come and fewer than kAnswerMs have passed since Lock.
  return d_->state == State::Locking &&
         std::chrono::steady_clock::now() - d_->asked < std::chrono::milliseconds(kAnswerMs);
}

void SessionLock::SetPainter(std::function<void(const Canvas&)> paint) {
  d_->paint = std::move(paint);
  // Repaints straight away, so a new painter shows on every configured surface.
  Repaint();
}

void SessionLock::Repaint() {
  for (auto& output : d_->outputs) {
    if (output->surface) d_->PaintSurface(*output->surface);
  }
  Flush();
}

std::size_t SessionLock::Surfaces() const {
  // Counts only the surfaces the compositor has configured, since only those can show anything.
  return static_cast<std::size_t>(std::count_if(
      d_->outputs.begin(), d_->outputs.end(),
      [](const auto& output) { return output->surface && output->surface->configured; }));
}

}  // namespace tavrin::platform
