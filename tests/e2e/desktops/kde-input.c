/* kde-input: KWin's own pointer and keyboard through its fake-input protocol
   (org_kde_kwin_fake_input), for the KDE test session's driver. Reads commands
   from stdin, one a line, and answers "ok" to each once KWin has them:
     move X Y          the pointer to output coordinates
     click             the left button, pressed and released as a hand does
     chord CODE...     Linux key codes held down together, then released */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client.h"

static struct org_kde_kwin_fake_input *Fake;

static void Global(void *data, struct wl_registry *reg, uint32_t name, const char *iface, uint32_t version) {
  (void)data;
  if (strcmp(iface, org_kde_kwin_fake_input_interface.name) == 0)
    Fake = wl_registry_bind(reg, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}
static void GlobalRemove(void *data, struct wl_registry *reg, uint32_t name) { (void)data, (void)reg, (void)name; }
static const struct wl_registry_listener Listener = {Global, GlobalRemove};

int main(void) {
  struct wl_display *dpy = wl_display_connect(NULL);
  if (!dpy) {
    fprintf(stderr, "kde-input: no Wayland display\n");
    return 1;
  }
  struct wl_registry *reg = wl_display_get_registry(dpy);
  wl_registry_add_listener(reg, &Listener, NULL);
  wl_display_roundtrip(dpy);
  if (!Fake) {
    fprintf(stderr, "kde-input: the compositor offers no org_kde_kwin_fake_input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(Fake, "kde-input", "drives the test desktop");
  wl_display_roundtrip(dpy);
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char op[32] = "";
    int n = 0;
    if (sscanf(line, "%31s %n", op, &n) < 1) continue;
    if (strcmp(op, "move") == 0) {
      double x = 0, y = 0;
      if (sscanf(line + n, "%lf %lf", &x, &y) == 2)
        org_kde_kwin_fake_input_pointer_motion_absolute(Fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
    } else if (strcmp(op, "click") == 0) {
      org_kde_kwin_fake_input_button(Fake, BTN_LEFT, 1);
      wl_display_roundtrip(dpy);
      usleep(80000);
      org_kde_kwin_fake_input_button(Fake, BTN_LEFT, 0);
    } else if (strcmp(op, "chord") == 0) {
      unsigned keys[8];
      int k = 0, used = 0;
      const char *p = line + n;
      while (k < 8 && sscanf(p, "%u%n", &keys[k], &used) == 1) p += used, ++k;
      for (int i = 0; i < k; ++i) {
        org_kde_kwin_fake_input_keyboard_key(Fake, keys[i], 1);
        wl_display_roundtrip(dpy);
        usleep(30000);
      }
      for (int i = k - 1; i >= 0; --i) org_kde_kwin_fake_input_keyboard_key(Fake, keys[i], 0);
    }
    if (wl_display_roundtrip(dpy) < 0) {
      fprintf(stderr, "kde-input: the compositor went away\n");
      return 1;
    }
    printf("ok\n");
    fflush(stdout);
  }
  return 0;
}
