// solid-window: a native Wayland window of one colour, for capture tests.
//
//   solid-window APP_ID RRGGBB WIDTH HEIGHT
//
// Opens an xdg-shell toplevel with that app id on the compositor that
// WAYLAND_DISPLAY names, fills it with the colour (no decorations of its own)
// and writes "shown" and a newline to standard output once the compositor has
// shown its first frame. Stays until it is killed (SIGTERM). Some terminals
// cannot run on every compositor (foot 1.13 divides by an output's size in
// millimetres, which KWin's virtual outputs give as 0): this needs nothing but
// the core protocol. Exit status: 1 on bad usage, 2 when the compositor cannot
// be reached or lacks what it needs, 3 when the connection breaks.
#include "xdg-shell-client.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Window {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    bool configured = false;
    bool shown = false;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* window = static_cast<Window*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        window->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        window->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        window->shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistry{global, globalRemoved};

void ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
constexpr xdg_wm_base_listener kShell{ping};

void configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Window*>(data)->configured = true;
}
constexpr xdg_surface_listener kSurface{configure};

// The window keeps its own size whatever the compositor suggests.
void toplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
constexpr xdg_toplevel_listener kToplevel{toplevelConfigure, toplevelClose, toplevelBounds,
                                          toplevelCapabilities};

void frameDone(void* data, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    static_cast<Window*>(data)->shown = true;
}
constexpr wl_callback_listener kFrame{frameDone};

wl_buffer* solidBuffer(wl_shm* shm, int width, int height, std::uint32_t rgb) {
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("solid-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        return nullptr;
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* p = static_cast<std::uint32_t*>(pixels);
    for (std::size_t i = 0; i < size / 4; ++i)
        p[i] = 0xff000000u | rgb;
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: solid-window APP_ID RRGGBB WIDTH HEIGHT\n");
        return 1;
    }
    const std::string appId = argv[1];
    char* end = nullptr;
    const unsigned long rgb = std::strtoul(argv[2], &end, 16);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (*end != '\0' || std::strlen(argv[2]) != 6 || width <= 0 || height <= 0 || width > 8192 ||
        height > 8192) {
        std::fprintf(stderr, "solid-window: bad colour or size\n");
        return 1;
    }

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "solid-window: no Wayland compositor at WAYLAND_DISPLAY\n");
        return 2;
    }
    Window window;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &window);
    wl_display_roundtrip(display);
    if (!window.compositor || !window.shm || !window.shell) {
        std::fprintf(stderr, "solid-window: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 2;
    }
    xdg_wm_base_add_listener(window.shell, &kShell, &window);

    wl_surface* surface = wl_compositor_create_surface(window.compositor);
    xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(window.shell, surface);
    xdg_surface_add_listener(shellSurface, &kSurface, &window);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &kToplevel, &window);
    xdg_toplevel_set_app_id(toplevel, appId.c_str());
    xdg_toplevel_set_title(toplevel, appId.c_str());
    xdg_toplevel_set_min_size(toplevel, width, height);
    xdg_toplevel_set_max_size(toplevel, width, height);
    wl_surface_commit(surface);
    while (!window.configured)
        if (wl_display_dispatch(display) < 0)
            return 3;

    wl_buffer* buffer = solidBuffer(window.shm, width, height, static_cast<std::uint32_t>(rgb));
    if (!buffer) {
        std::fprintf(stderr, "solid-window: no shared memory for the picture\n");
        return 2;
    }
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_callback_add_listener(wl_surface_frame(surface), &kFrame, &window);
    wl_surface_commit(surface);
    while (!window.shown)
        if (wl_display_dispatch(display) < 0)
            return 3;
    std::printf("shown\n");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 3;
}
