/* One picture of the camera at 127.0.0.1:8081 into a PPM file, through the
   render API: no library window, the picture lands in our own buffer. */
#include <lumvara/lumvara.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { WIDTH = 640, HEIGHT = 360 };

static atomic_int picture_ready;

/* Any library thread: only notes that a picture is ready. */
static void on_update(void* context) {
  (void)context;
  atomic_store(&picture_ready, 1);
}

/* The connection's receive thread: the player copies the frame. */
static int on_frame(const unsigned char* frame, int length, void* player) {
  x_player_inputNetFrame(player, frame, length);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT.ppm [PORT]\n", argv[0]);
    return 2;
  }
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  LumvaraRenderContext render = lumvara_render_context_create_for_player(player);
  lumvara_render_context_set_update_callback(render, on_update, NULL);
  x_player_startPlay(player);

  DeviceConnectInfo info;
  memset(&info, 0, sizeof info);
  strcpy(info.user, "admin");
  strcpy(info.pwd, "secret");
  strcpy(info.host, "127.0.0.1");
  info.port = argc > 2 ? atoi(argv[2]) : 8081;
  void* camera = device_net_work_createInstance(info);
  device_net_work_startStream(camera, 0, on_frame, player);

  static unsigned char pixels[WIDTH * HEIGHT * 4];
  int got = 0;
  for (int waited = 0; waited < 10000 && !got; waited += 20) {
    const struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
    got = atomic_load(&picture_ready) &&
          lumvara_render_context_render(render, pixels, WIDTH, HEIGHT, WIDTH * 4, LUMVARA_RENDER_FORMAT_BGRX, NULL) ==
              LUMVARA_RENDER_OK;
  }
  device_net_work_destroyInstance(camera); /* stops the stream: no more frames */
  lumvara_render_context_free(render);
  x_player_destroyPlayInstance(player);
  if (!got) {
    fprintf(stderr, "no picture within 10 s\n");
    return 1;
  }

  FILE* out = fopen(argv[1], "wb");
  if (out == NULL) return 1;
  fprintf(out, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
  for (int i = 0; i < WIDTH * HEIGHT; ++i) {
    const unsigned char rgb[3] = {pixels[i * 4 + 2], pixels[i * 4 + 1], pixels[i * 4 + 0]};
    fwrite(rgb, 1, 3, out);
  }
  return fclose(out) == 0 ? 0 : 1;
}
