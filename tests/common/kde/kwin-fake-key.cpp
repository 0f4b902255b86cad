// kwin-fake-key: one key press and release through KWin's own input
// injection (org_kde_kwin_fake_input), for tests. KWin 5.27 offers no virtual
// keyboard protocol, so wtype cannot type there.
//
//   kwin-fake-key [LINUX_KEY_CODE]     (default 30, the A key)
//
// KWin offers the interface only to programs whose desktop entry lists it in
// X-KDE-Wayland-Interfaces (KWinSession writes one for this program). Exit
// status: 0 once KWin has handled both, 1 on bad usage, 2 when the compositor
// cannot be reached or offers no fake input to this program.
#include "fake-input-client.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistry{global, globalRemoved};

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long key = argc > 1 ? std::strtol(argv[1], &end, 10) : 30;
    if (argc > 2 || (end && *end != '\0') || key <= 0 || key > 767) {
        std::fprintf(stderr, "usage: kwin-fake-key [LINUX_KEY_CODE]\n");
        return 1;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin-fake-key: no Wayland compositor at WAYLAND_DISPLAY\n");
        return 2;
    }
    org_kde_kwin_fake_input* input = nullptr;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &input);
    wl_display_roundtrip(display);
    if (!input) {
        std::fprintf(stderr, "kwin-fake-key: the compositor offers no org_kde_kwin_fake_input (version 4) to "
                             "this program\n");
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(input, "moxtrel tests", "a key press for an idleness test");
    org_kde_kwin_fake_input_keyboard_key(input, static_cast<std::uint32_t>(key), 1);
    org_kde_kwin_fake_input_keyboard_key(input, static_cast<std::uint32_t>(key), 0);
    const bool handled = wl_display_roundtrip(display) >= 0;
    org_kde_kwin_fake_input_destroy(input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return handled ? 0 : 2;
}
