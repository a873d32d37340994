/* Decodes an .ani file with gdk-pixbuf's own ANI loader module and writes
 * every frame it produced, in file order, to OUT:
 *
 *   frames N\n   then for each frame:   W H\n   and W * H * 4 bytes of RGBA
 *   steps K\n    then for each step:    FRAME DELAY\n
 *
 * The steps are the loader's animation played through its iterator: the
 * frame shown (an index into the frames, -1 for another picture) and its
 * delay in milliseconds, for the first K steps of the loop (at most 256).
 * The loader is driven through its module interface rather than the
 * animation iterator: the iterator steps by time, so a frame whose "rate"
 * entry is 0 would never be seen. Run it in a child process; the loader
 * aborts on some inputs. Exit status: 0 decoded, 3 the loader refused the
 * file (its message on stdout), 2 usage or set-up failure. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

enum { kMaxFrames = 4096 };

enum { kMaxSteps = 256 };

static GdkPixbuf* frames[kMaxFrames];
static int frameCount;
static GdkPixbufAnimation* played;

static void remember(GdkPixbuf* pixbuf) {
  for (int i = 0; i < frameCount; i++) {
    if (frames[i] == pixbuf) return;
  }
  if (frameCount < kMaxFrames) frames[frameCount++] = g_object_ref(pixbuf);
}

static void onSize(gint* width, gint* height, gpointer data) {
  (void)width;
  (void)height;
  (void)data;
}

static void onPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  (void)data;
  if (pixbuf != NULL) remember(pixbuf);
  if (animation != NULL && played == NULL) played = g_object_ref(animation);
}

static int frameIndex(GdkPixbuf* pixbuf) {
  for (int i = 0; i < frameCount; i++) {
    if (frames[i] == pixbuf) return i;
  }
  return -1;
}

/* The iterator's clock is the caller's: each step advances it by exactly
 * the step's delay, so the steps come out one by one whatever their length. */
static int writeSteps(FILE* out) {
  int delays[kMaxSteps];
  int shown[kMaxSteps];
  int count = 0;
  if (played != NULL) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal clock = {0, 0};
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(played, &clock);
    while (count < kMaxSteps) {
      int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
      shown[count] = frameIndex(gdk_pixbuf_animation_iter_get_pixbuf(iter));
      delays[count++] = delay;
      if (delay < 0) break;
      g_time_val_add(&clock, (glong)delay * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &clock);
    }
    g_object_unref(iter);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  fprintf(out, "steps %d\n", count);
  for (int k = 0; k < count; k++) fprintf(out, "%d %d\n", shown[k], delays[k]);
  return 1;
}

static void onUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  (void)x;
  (void)y;
  (void)width;
  (void)height;
  (void)data;
  if (pixbuf != NULL) remember(pixbuf);
}

static int writeFrame(FILE* out, GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  fprintf(out, "%d %d\n", width, height);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const guchar* p = pixels + y * stride + x * channels;
      guchar rgba[4] = {p[0], p[1], p[2], channels == 4 ? p[3] : 255};
      if (fwrite(rgba, 1, 4, out) != 4) return 0;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pixbuf-ani-dump LOADER.so FILE.ani OUT\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW);
  if (module == NULL) {
    printf("cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  void (*fillVtable)(GdkPixbufModule*) = (void (*)(GdkPixbufModule*))dlsym(module, "fill_vtable");
  if (fillVtable == NULL) {
    printf("no fill_vtable in %s\n", argv[1]);
    return 2;
  }
  GdkPixbufModule loader = {0};
  fillVtable(&loader);

  gchar* bytes = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(argv[2], &bytes, &length, &error)) {
    printf("%s\n", error->message);
    return 2;
  }
  gpointer context = loader.begin_load(onSize, onPrepared, onUpdated, NULL, &error);
  gboolean ok = context != NULL && loader.load_increment(context, (guchar*)bytes, (guint)length, &error);
  /* stop_load is called whatever happened, as GdkPixbufLoader does. */
  GError* stopError = NULL;
  gboolean stopped = context != NULL && loader.stop_load(context, ok ? &stopError : NULL);
  if (!ok || !stopped) {
    GError* e = error != NULL ? error : stopError;
    printf("%s\n", e != NULL ? e->message : "the loader refused the file");
    return 3;
  }
  FILE* out = fopen(argv[3], "wb");
  if (out == NULL) return 2;
  fprintf(out, "frames %d\n", frameCount);
  for (int i = 0; i < frameCount; i++) {
    if (!writeFrame(out, frames[i])) return 2;
  }
  if (!writeSteps(out)) return 2;
  return fclose(out) == 0 ? 0 : 2;
}
