/* lumvara-gtk-view: a camera's live video in a GTK 4 window.

   The worked example of embedding the camera control in a toolkit of one's
   own, on the public C API only. The control lives in a headless library
   window that nobody sees; GTK shows its picture through the render API:

     GtkWindow: header bar (buttons) + GtkDrawingArea
        |  clicks, keys, size                       ^  draw: render the control's
        v                                           |  composed picture into a
     headless holder window (lumvara_window_*)      |  cairo image surface
        |                                           |
        +--> the control (lumvara_control_*) ---> render context
               events -> printed on stdout           update callback (a library
                                                     thread) -> g_idle_add ->
                                                     gtk_widget_queue_draw

   Every event the control fires is printed as its name and its arguments
   ("MessageNotify 2 0"), property changes as "PropertyChanged NAME VALUE",
   as lumvara-view prints them.

   Threads: everything runs on GTK's main thread, which is also the control's
   window thread: a GLib timeout pumps the control's messages
   (lumvara_window_pump). Only the render context's update callback runs on
   a library thread; it posts to the main loop and calls nothing else. */
#include <lumvara/lumvara.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "gtk_view_options.h"
#include "host_calls.h"

/* A cairo RGB24 surface is B, G, R, unused in memory on a little-endian
   machine: the render API's BGRX, drawn into without a copy. */
#if G_BYTE_ORDER != G_LITTLE_ENDIAN
#error "lumvara-gtk-view draws BGRX pixels into cairo RGB24 surfaces, which needs a little-endian machine"
#endif

#ifndef LUMVARA_GTK_VIEW_VERSION
#define LUMVARA_GTK_VIEW_VERSION "unknown"
#endif

/* How often the control's messages are pumped (its timers, repaints and
   events run there). */
#define PUMP_MS 5
#define DEFAULT_WIDTH 640
#define DEFAULT_HEIGHT 360
/* The camera's audio stream (the control always asks for it). */
#define CAMERA_AUDIO_STREAM 2
/* MessageNotify's types the viewer follows. */
#define NOTIFY_DOUBLE_CLICK 1
/* Virtual key codes the control knows besides letters and digits. */
#define VK_RETURN 13
#define VK_ESCAPE 27

#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* The control's events and properties by name, for printing what the sink
   hears; the DISPIDs come from the control itself. */
static const char* const kEventNames[] = {"MessageNotify", "OnCameraSearched"};
static const char* const kPropertyNames[] = {"SoundState", "TalkState",  "RecordState",   "VideoState", "RecFilePath",
                                             "RecFileLen", "RecTimeLen", "ReservedSpace", "RecCover"};

typedef struct Viewer {
  GtkViewOptions options;
  char camera[80]; /* HOST:PORT or the RTSP address without credentials, for the title and messages */
  int exit_code;

  GtkApplication* app;
  GtkWindow* window;
  GtkWidget* area; /* the video */
  GtkWidget* play_button;
  GtkWidget* record_button;
  GtkWidget* sound_button;
  GtkWidget* full_screen_button;

  LumvaraWindow holder; /* headless top-level window: the control's parent */
  LumvaraControl control;
  LumvaraRenderContext render;
  int event_ids[COUNT(kEventNames)];
  int property_ids[COUNT(kPropertyNames)];

  atomic_int picture_posted;   /* the update callback has an idle source queued */
  int picture_new;             /* render before the next paint */
  cairo_surface_t* surface;    /* the picture last rendered, in device pixels */
  unsigned long long serial;   /* of that picture */
  int playing, flip, osd_on;   /* what the viewer asked the control for */
  int pictures_seen;           /* a camera picture has been shown */
  int area_width, area_height; /* the video area's size at start */
  int area_sized;              /* the window was fitted to it */
  unsigned long pictures_shown;
  unsigned long shown_at_last_second;
  double shown_per_second;
  gint64 started_us;
  guint pump_source, second_source;
  char title[512];
} Viewer;

/* ---- Calls on the control, by name (main thread) ------------------------- */

/* ---- The header bar and the title ---------------------------------------- */

/* Buttons and title show what is on; called after every call and property
   change. */
static void update_controls(Viewer* viewer) {
  char title[sizeof viewer->title];
  char state[64];
  const int sound = host_get_long(viewer->control, "SoundState") != 0;
  const int recording = host_get_long(viewer->control, "RecordState") != 0;
  const int talk = host_get_long(viewer->control, "TalkState") != 0;
  const int full_screen = gtk_window_is_fullscreen(viewer->window);

  gtk_button_set_icon_name(GTK_BUTTON(viewer->play_button),
                           viewer->playing ? "media-playback-stop-symbolic" : "media-playback-start-symbolic");
  gtk_widget_set_tooltip_text(viewer->play_button, viewer->playing ? "Stop the video" : "Play the video");
  gtk_button_set_icon_name(GTK_BUTTON(viewer->sound_button),
                           sound ? "audio-volume-high-symbolic" : "audio-volume-muted-symbolic");
  gtk_widget_set_tooltip_text(viewer->sound_button, sound ? "Sound off" : "Sound on");
  if (recording) {
    gtk_widget_add_css_class(viewer->record_button, "destructive-action");
  } else {
    gtk_widget_remove_css_class(viewer->record_button, "destructive-action");
  }
  gtk_widget_set_tooltip_text(viewer->record_button, recording ? "Stop recording" : "Start recording");
  gtk_button_set_icon_name(GTK_BUTTON(viewer->full_screen_button),
                           full_screen ? "view-restore-symbolic" : "view-fullscreen-symbolic");
  gtk_widget_set_tooltip_text(viewer->full_screen_button, full_screen ? "Leave full screen" : "Full screen");

  if (!viewer->playing) {
    snprintf(state, sizeof state, "stopped");
  } else if (!viewer->pictures_seen) {
    snprintf(state, sizeof state, "connecting");
  } else {
    snprintf(state, sizeof state, "%.0f fps", viewer->shown_per_second);
  }
  snprintf(title, sizeof title, "lumvara-gtk-view %s - %s - sound %s, talk %s, recording %s", viewer->camera, state,
           sound ? "on" : "off", talk ? "on" : "off", recording ? "on" : "off");
  if (strcmp(title, viewer->title) != 0) {
    strcpy(viewer->title, title);
    gtk_window_set_title(viewer->window, title);
  }
}

/* ---- What the viewer does ------------------------------------------------ */

static int play(Viewer* viewer) {
  const GtkViewOptions* o = &viewer->options;
  const LumvaraVariant args[] = {host_string_arg(o->user), host_string_arg(o->pwd),
                                 host_string_arg(o->host), host_long_arg(o->port),
                                 host_long_arg(o->stream), host_long_arg(CAMERA_AUDIO_STREAM)};
  const int32_t result = host_call(viewer->control, "PlayVideo", args, (int)COUNT(args));
  if (result == 0) viewer->playing = 1;
  return result;
}

static void toggle_playing(Viewer* viewer) {
  if (viewer->playing) {
    host_call(viewer->control, "StopVideo", NULL, 0);
    viewer->playing = 0;
  } else {
    play(viewer);
  }
}

/* The control writes the next picture into its recording folder. */
static void take_snapshot(Viewer* viewer) {
  char folder[GTK_VIEW_PATH_MAX];
  char path[GTK_VIEW_PATH_MAX + 300];
  char text[sizeof path + 32];
  const time_t before = time(NULL);
  host_get_string(viewer->control, "RecFilePath", folder, sizeof folder);
  if (host_call(viewer->control, "CapturePic", NULL, 0) != 0) return;
  if (!host_newest_snapshot(folder, before, path, sizeof path)) {
    snprintf(text, sizeof text, "no snapshot appeared in %s", folder);
    host_complain(text);
    return;
  }
  snprintf(text, sizeof text, "snapshot %s", path);
  host_say(text);
}

static void toggle_recording(Viewer* viewer) {
  host_call(viewer->control, host_get_long(viewer->control, "RecordState") ? "StopRecord" : "StartRecord", NULL, 0);
}

static void toggle_sound(Viewer* viewer) {
  host_call(viewer->control, host_get_long(viewer->control, "SoundState") ? "CloseSound" : "OpenSound", NULL, 0);
}

static void toggle_talk(Viewer* viewer) {
  host_call(viewer->control, host_get_long(viewer->control, "TalkState") ? "StopTalk" : "StartTalk", NULL, 0);
}

static void toggle_flip(Viewer* viewer) {
  const LumvaraVariant type = host_long_arg(viewer->flip ? 0 : 1);
  if (host_call(viewer->control, "SetFlip", &type, 1) == 0) viewer->flip = !viewer->flip;
}

static void toggle_osd(Viewer* viewer) {
  if (viewer->osd_on) {
    if (host_call(viewer->control, "RemoveOsd", NULL, 0) == 0) viewer->osd_on = 0;
  } else {
    const LumvaraVariant osd = host_string_arg(viewer->camera);
    if (host_call(viewer->control, "SetOsd", &osd, 1) == 0) viewer->osd_on = 1;
  }
}

/* Full screen is the GTK window's own, not the control's ShowMax: the GTK
   window is the one the desktop shows, so it is the one that covers the
   screen (the window manager knows it, GTK hides the header bar), and the
   control simply follows the video area's new size. ShowMax would move the
   video into a library window of its own that a GTK host cannot show
   anyway. */
static void toggle_full_screen(Viewer* viewer) {
  if (gtk_window_is_fullscreen(viewer->window)) {
    gtk_window_unfullscreen(viewer->window);
  } else {
    gtk_window_fullscreen(viewer->window);
  }
}

static void choose_folder(Viewer* viewer) {
  char folder[GTK_VIEW_PATH_MAX];
  char text[sizeof folder + 32];
  host_call(viewer->control, "SetPath", NULL, 0);
  host_get_string(viewer->control, "RecFilePath", folder, sizeof folder);
  snprintf(text, sizeof text, "recording folder %s", folder);
  host_say(text);
}

static void quit(Viewer* viewer) { g_application_quit(G_APPLICATION(viewer->app)); }

typedef void (*Action)(Viewer* viewer);

/* The keys the control passes back to its parent, as lumvara-view's. */
static const struct {
  long key;
  Action action;
} kKeys[] = {
    {'S', take_snapshot}, {'R', toggle_recording},   {'A', toggle_sound},  {'T', toggle_talk}, {'M', toggle_flip},
    {'O', toggle_osd},    {'F', toggle_full_screen}, {'P', choose_folder}, {'Q', quit},
};

/* ---- What the control tells (main thread) -------------------------------- */

/* The control's event sink: inside lumvara_window_pump or a call on the
   control. */
static void on_control_event(LumvaraControl control, int kind, int dispid, const LumvaraVariant* args, int argc,
                             void* context) {
  Viewer* viewer = (Viewer*)context;
  const char* name;
  int i;
  (void)control;
  if (kind == LUMVARA_SINK_EVENT) {
    name = host_name_of(viewer->event_ids, kEventNames, COUNT(kEventNames), dispid);
    if (name != NULL) {
      printf("%s", name);
    } else {
      printf("Event%d", dispid);
    }
    for (i = 0; i < argc; ++i) host_print_value(&args[i]);
    printf("\n");
    fflush(stdout);
    /* A double click in the video (the control reports it) toggles full
       screen; GTK carries that out later, from its main loop. */
    if (name != NULL && strcmp(name, "MessageNotify") == 0 && argc >= 1 && args[0].vt == LUMVARA_VT_I4 &&
        args[0].lVal == NOTIFY_DOUBLE_CLICK) {
      toggle_full_screen(viewer);
    }
    return;
  }
  if (kind == LUMVARA_SINK_PROPERTY_CHANGED) {
    LumvaraVariant value = {LUMVARA_VT_EMPTY, 0, NULL};
    name = host_name_of(viewer->property_ids, kPropertyNames, COUNT(kPropertyNames), dispid);
    lumvara_control_invoke(viewer->control, dispid, LUMVARA_DISPATCH_PROPERTYGET, NULL, 0, &value);
    if (name != NULL) {
      printf("PropertyChanged %s", name);
    } else {
      printf("PropertyChanged %d", dispid);
    }
    host_print_value(&value);
    printf("\n");
    fflush(stdout);
    lumvara_variant_clear(&value);
    update_controls(viewer);
  }
}

/* The holder window's events, inside lumvara_window_pump: keys sent to the
   control come back here when the control passes them on to its parent. */
static void on_holder_event(LumvaraWindow window, int event, long a, long b, void* context) {
  Viewer* viewer = (Viewer*)context;
  size_t i;
  (void)window;
  (void)b;
  if (event != LUMVARA_WINDOW_EVENT_KEY) return;
  for (i = 0; i < COUNT(kKeys); ++i) {
    if (kKeys[i].key == a) {
      kKeys[i].action(viewer);
      update_controls(viewer);
      return;
    }
  }
}

/* ---- The picture --------------------------------------------------------- */

/* Main thread: a picture is ready; the next draw renders it. */
static gboolean on_picture_ready(gpointer data) {
  Viewer* viewer = (Viewer*)data;
  atomic_store(&viewer->picture_posted, 0);
  viewer->picture_new = 1;
  if (viewer->area != NULL) gtk_widget_queue_draw(viewer->area);
  return G_SOURCE_REMOVE;
}

/* The update callback, on a library thread: only posts to the main loop, one
   idle source at a time however fast pictures come. */
static void on_update(void* context) {
  Viewer* viewer = (Viewer*)context;
  if (!atomic_exchange(&viewer->picture_posted, 1)) g_idle_add(on_picture_ready, viewer);
}

static gboolean update_soon(gpointer data) {
  update_controls((Viewer*)data);
  return G_SOURCE_REMOVE;
}

/* Renders the control's current picture into the surface. */
static void render_picture(Viewer* viewer) {
  LumvaraRenderInfo info;
  int result;
  cairo_surface_flush(viewer->surface);
  result = lumvara_render_context_render(
      viewer->render, cairo_image_surface_get_data(viewer->surface), cairo_image_surface_get_width(viewer->surface),
      cairo_image_surface_get_height(viewer->surface), cairo_image_surface_get_stride(viewer->surface),
      LUMVARA_RENDER_FORMAT_BGRX, &info);
  cairo_surface_mark_dirty(viewer->surface);
  if (result != LUMVARA_RENDER_OK) return;
  if (info.serial != viewer->serial) {
    viewer->serial = info.serial;
    ++viewer->pictures_shown;
  }
  if (!viewer->pictures_seen && info.frame_input_time > 0) {
    viewer->pictures_seen = 1;
    host_say("pictures in the window");
    /* Not from inside GTK's draw step: the title and buttons change size. */
    g_idle_add(update_soon, viewer);
  }
}

/* The surface the picture is rendered into: the video area's size in
   device pixels (`scale` of them to a logical pixel on a HiDPI screen); a new
   one, rendered before it is painted, when that size changed. */
static cairo_surface_t* surface_of_size(Viewer* viewer, int width, int height, int scale) {
  const int pixel_width = width * scale;
  const int pixel_height = height * scale;
  if (viewer->surface != NULL && cairo_image_surface_get_width(viewer->surface) == pixel_width &&
      cairo_image_surface_get_height(viewer->surface) == pixel_height) {
    return viewer->surface;
  }
  if (viewer->surface != NULL) cairo_surface_destroy(viewer->surface);
  viewer->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixel_width, pixel_height);
  cairo_surface_set_device_scale(viewer->surface, scale, scale);
  viewer->picture_new = 1;
  return viewer->surface;
}

/* GTK's draw step: a render when a picture came (or the size changed), then
   the surface is painted. */
static void draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
  Viewer* viewer = (Viewer*)data;
  cairo_surface_t* surface;
  if (width <= 0 || height <= 0 || viewer->render == NULL) return;
  surface = surface_of_size(viewer, width, height, gtk_widget_get_scale_factor(GTK_WIDGET(area)));
  if (viewer->picture_new) {
    viewer->picture_new = 0;
    render_picture(viewer);
  }
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
}

/* The control follows the video area's size (in GTK's logical pixels, which
   are also the coordinates clicks arrive in). */
static void on_resize(GtkDrawingArea* area, int width, int height, gpointer data) {
  Viewer* viewer = (Viewer*)data;
  (void)area;
  if (width <= 0 || height <= 0 || viewer->control == NULL) return;
  /* The first size GTK gives the area is the window's default size less
     the header bar and the window's frame: the window grows once by the
     difference, so that the area gets the size asked for. */
  if (!viewer->area_sized) {
    int window_width = 0, window_height = 0;
    viewer->area_sized = 1;
    gtk_window_get_default_size(viewer->window, &window_width, &window_height);
    if (width != viewer->area_width || height != viewer->area_height) {
      gtk_window_set_default_size(viewer->window, window_width + viewer->area_width - width,
                                  window_height + viewer->area_height - height);
    }
  }
  lumvara_window_set_rect(viewer->holder, 0, 0, width, height);
  lumvara_window_set_rect(lumvara_control_window(viewer->control), 0, 0, width, height);
  viewer->picture_new = 1;
}

/* ---- Input --------------------------------------------------------------- */

/* Presses in the video go to the control as desktop presses would: the
   second press of a double click as a double click. */
static void on_press(GtkGestureClick* gesture, int presses, double x, double y, gpointer data) {
  Viewer* viewer = (Viewer*)data;
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  const int lumvara_button = button == GDK_BUTTON_PRIMARY ? 1 : button == GDK_BUTTON_SECONDARY ? 3 : 0;
  if (lumvara_button == 0 || viewer->holder == NULL) return;
  gtk_widget_grab_focus(viewer->area);
  lumvara_window_send_mouse(viewer->holder, (int)x, (int)y, lumvara_button, presses % 2 == 0 ? 2 : 1);
}

/* A GDK key as the control's virtual key: letters as upper-case ASCII,
   digits, Enter, Escape; 0 for the rest. */
static int virtual_key(guint keyval) {
  const gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) return VK_RETURN;
  if (keyval == GDK_KEY_Escape) return VK_ESCAPE;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return (int)c;
  return 0;
}

/* Keys in the window: Escape and F11 are the window's own; the others go to
   the control, which passes the ones it does not use back to its parent
   (on_holder_event). Keys with Control or Alt are left to GTK. */
static gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                       gpointer data) {
  Viewer* viewer = (Viewer*)data;
  int key;
  (void)controller;
  (void)keycode;
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK)) return FALSE;
  if (keyval == GDK_KEY_Escape) {
    if (gtk_window_is_fullscreen(viewer->window)) {
      gtk_window_unfullscreen(viewer->window);
    } else {
      quit(viewer);
    }
    return TRUE;
  }
  if (keyval == GDK_KEY_F11) {
    toggle_full_screen(viewer);
    return TRUE;
  }
  key = virtual_key(keyval);
  if (key == 0 || viewer->holder == NULL) return FALSE;
  lumvara_window_send_key(viewer->holder, key);
  return TRUE;
}

static void on_play_clicked(GtkButton* button, gpointer data) {
  (void)button;
  toggle_playing((Viewer*)data);
  update_controls((Viewer*)data);
}

static void on_snapshot_clicked(GtkButton* button, gpointer data) {
  (void)button;
  take_snapshot((Viewer*)data);
}

static void on_record_clicked(GtkButton* button, gpointer data) {
  (void)button;
  toggle_recording((Viewer*)data);
  update_controls((Viewer*)data);
}

static void on_sound_clicked(GtkButton* button, gpointer data) {
  (void)button;
  toggle_sound((Viewer*)data);
  update_controls((Viewer*)data);
}

static void on_full_screen_clicked(GtkButton* button, gpointer data) {
  (void)button;
  toggle_full_screen((Viewer*)data);
}

static void on_full_screen_changed(GObject* window, GParamSpec* property, gpointer data) {
  (void)window;
  (void)property;
  update_controls((Viewer*)data);
}

/* ---- Timers -------------------------------------------------------------- */

static gboolean pump(gpointer data) {
  (void)data;
  lumvara_window_pump(0);
  return G_SOURCE_CONTINUE;
}

static gboolean every_second(gpointer data) {
  Viewer* viewer = (Viewer*)data;
  viewer->shown_per_second = (double)(viewer->pictures_shown - viewer->shown_at_last_second);
  viewer->shown_at_last_second = viewer->pictures_shown;
  update_controls(viewer);
  return G_SOURCE_CONTINUE;
}

/* --seconds: a watch that ran its whole time without a picture failed. */
static gboolean time_up(gpointer data) {
  Viewer* viewer = (Viewer*)data;
  if (!viewer->pictures_seen) {
    char text[128];
    snprintf(text, sizeof text, "no video arrived from %s", viewer->camera);
    host_complain(text);
    viewer->exit_code = GTK_VIEW_EXIT_FAILURE;
  }
  quit(viewer);
  return G_SOURCE_REMOVE;
}

static gboolean on_signal(gpointer data) {
  quit((Viewer*)data);
  return G_SOURCE_CONTINUE;
}

/* ---- Start and end ------------------------------------------------------- */

static GtkWidget* header_button(Viewer* viewer, const char* icon, const char* tip, GCallback clicked) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tip);
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect(button, "clicked", clicked, viewer);
  return button;
}

static void build_window(Viewer* viewer, int width, int height) {
  GtkWidget* header = gtk_header_bar_new();
  GtkEventController* keys = gtk_event_controller_key_new();
  GtkGesture* click = gtk_gesture_click_new();

  viewer->window = GTK_WINDOW(gtk_application_window_new(viewer->app));
  viewer->play_button =
      header_button(viewer, "media-playback-stop-symbolic", "Stop the video", G_CALLBACK(on_play_clicked));
  viewer->record_button =
      header_button(viewer, "media-record-symbolic", "Start recording", G_CALLBACK(on_record_clicked));
  viewer->sound_button = header_button(viewer, "audio-volume-muted-symbolic", "Sound on", G_CALLBACK(on_sound_clicked));
  viewer->full_screen_button =
      header_button(viewer, "view-fullscreen-symbolic", "Full screen", G_CALLBACK(on_full_screen_clicked));
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), viewer->play_button);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), header_button(viewer, "camera-photo-symbolic", "Snapshot",
                                                                  G_CALLBACK(on_snapshot_clicked)));
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), viewer->record_button);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), viewer->sound_button);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), viewer->full_screen_button);
  gtk_window_set_titlebar(viewer->window, header);

  viewer->area = gtk_drawing_area_new();
  gtk_widget_set_focusable(viewer->area, TRUE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(viewer->area), draw, viewer, NULL);
  g_signal_connect(viewer->area, "resize", G_CALLBACK(on_resize), viewer);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(on_press), viewer);
  gtk_widget_add_controller(viewer->area, GTK_EVENT_CONTROLLER(click));
  gtk_window_set_child(viewer->window, viewer->area);

  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), viewer);
  gtk_widget_add_controller(GTK_WIDGET(viewer->window), keys);
  g_signal_connect(viewer->window, "notify::fullscreened", G_CALLBACK(on_full_screen_changed), viewer);

  gtk_window_set_default_size(viewer->window, width, height);
}

/* The holder window, the control in it, its render context, then the
   camera through the control. */
static int open_control(Viewer* viewer, int width, int height) {
  size_t i;
  viewer->holder = lumvara_window_create(LUMVARA_WINDOW_HEADLESS, NULL, width, height);
  if (viewer->holder == NULL) {
    host_complain("cannot create the control's window");
    return GTK_VIEW_EXIT_FAILURE;
  }
  lumvara_window_set_event_handler(viewer->holder, on_holder_event, viewer);
  viewer->control = lumvara_control_create(LUMVARA_CONTROL_PROGID, viewer->holder, 0, 0, width, height);
  if (viewer->control == NULL) {
    host_complain("cannot create the control " LUMVARA_CONTROL_PROGID);
    return GTK_VIEW_EXIT_FAILURE;
  }
  viewer->render = lumvara_render_context_create_for_control(viewer->control);
  if (viewer->render == NULL) {
    host_complain("cannot render the control's picture");
    return GTK_VIEW_EXIT_FAILURE;
  }
  lumvara_render_context_set_update_callback(viewer->render, on_update, viewer);
  for (i = 0; i < COUNT(kEventNames); ++i) {
    viewer->event_ids[i] = lumvara_control_get_dispid(viewer->control, kEventNames[i]);
  }
  for (i = 0; i < COUNT(kPropertyNames); ++i) {
    viewer->property_ids[i] = lumvara_control_get_dispid(viewer->control, kPropertyNames[i]);
  }
  lumvara_control_advise(viewer->control, on_control_event, viewer);
  return play(viewer) == 0 ? GTK_VIEW_EXIT_OK : GTK_VIEW_EXIT_FAILURE;
}

static void activate(GtkApplication* app, gpointer data) {
  Viewer* viewer = (Viewer*)data;
  const int width = viewer->options.width > 0 ? viewer->options.width : DEFAULT_WIDTH;
  const int height = viewer->options.height > 0 ? viewer->options.height : DEFAULT_HEIGHT;
  (void)app;
  if (viewer->window != NULL) return; /* one window per run */
  viewer->area_width = width;
  viewer->area_height = height;
  build_window(viewer, width, height);
  if (open_control(viewer, width, height) != GTK_VIEW_EXIT_OK) {
    viewer->exit_code = GTK_VIEW_EXIT_FAILURE;
    quit(viewer);
    return;
  }
  viewer->pump_source = g_timeout_add(PUMP_MS, pump, viewer);
  viewer->second_source = g_timeout_add(1000, every_second, viewer);
  if (viewer->options.seconds > 0) g_timeout_add((guint)(viewer->options.seconds * 1000.0), time_up, viewer);
  update_controls(viewer);
  gtk_window_present(viewer->window);
  gtk_widget_grab_focus(viewer->area);
}

/* Undoes whatever start-up got to: the render context first (its callback
   is never called after), then the control (its video, sound, talk and
   recording end) and its window. */
static void close_control(Viewer* viewer) {
  if (viewer->pump_source != 0) g_source_remove(viewer->pump_source);
  if (viewer->second_source != 0) g_source_remove(viewer->second_source);
  if (viewer->render != NULL) lumvara_render_context_free(viewer->render);
  while (g_idle_remove_by_data(viewer)) {
  }
  if (viewer->control != NULL) {
    lumvara_control_advise(viewer->control, NULL, NULL);
    lumvara_control_destroy(viewer->control);
  }
  if (viewer->holder != NULL) lumvara_window_destroy(viewer->holder);
  /* Messages the teardown left behind are dispatched before the end. */
  lumvara_window_pump(0);
  viewer->render = NULL;
  viewer->control = NULL;
  viewer->holder = NULL;
}

/* --snapshot: the last picture shown, as the window showed it. */
static int write_snapshot(Viewer* viewer) {
  char text[GTK_VIEW_PATH_MAX + 64];
  if (viewer->surface == NULL || !viewer->pictures_seen) {
    host_complain("no picture to write to --snapshot");
    return GTK_VIEW_EXIT_FAILURE;
  }
  if (cairo_surface_write_to_png(viewer->surface, viewer->options.snapshot) != CAIRO_STATUS_SUCCESS) {
    snprintf(text, sizeof text, "cannot write %s", viewer->options.snapshot);
    host_complain(text);
    return GTK_VIEW_EXIT_FAILURE;
  }
  snprintf(text, sizeof text, "snapshot %s written", viewer->options.snapshot);
  host_say(text);
  return GTK_VIEW_EXIT_OK;
}

int main(int argc, char** argv) {
  host_set_program("lumvara-gtk-view");
  static Viewer viewer; /* zeroed; lives as long as the process */
  char error[256];
  char text[128];
  int what = GTK_VIEW_RUN;
  int code = gtk_view_parse_options(argc, argv, &viewer.options, &what, error, sizeof error);
  if (code != GTK_VIEW_EXIT_OK) {
    fprintf(stderr, "lumvara-gtk-view: %s\n\n%s", error, gtk_view_usage());
    return code;
  }
  if (what == GTK_VIEW_HELP) {
    fputs(gtk_view_usage(), stdout);
    return GTK_VIEW_EXIT_OK;
  }
  if (what == GTK_VIEW_VERSION) {
    printf("lumvara-gtk-view %s\n", LUMVARA_GTK_VIEW_VERSION);
    return GTK_VIEW_EXIT_OK;
  }
  host_camera_name(viewer.options.host, viewer.options.port, viewer.camera, sizeof viewer.camera);
  signal(SIGPIPE, SIG_IGN);

  if (!gtk_init_check()) {
    host_complain("cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY)");
    return GTK_VIEW_EXIT_FAILURE;
  }
  /* Not unique: every run is a viewer of its own, with no session bus. */
  viewer.app = gtk_application_new("org.lumvara.GtkView", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(viewer.app, "activate", G_CALLBACK(activate), &viewer);
  g_unix_signal_add(SIGINT, on_signal, &viewer);
  g_unix_signal_add(SIGTERM, on_signal, &viewer);
  viewer.started_us = g_get_monotonic_time();

  /* The command line is ours: GApplication sees the program name only. */
  g_application_run(G_APPLICATION(viewer.app), 1, argv);

  if (viewer.control != NULL) {
    snprintf(text, sizeof text, "%lu pictures shown in %.1f s", viewer.pictures_shown,
             (double)(g_get_monotonic_time() - viewer.started_us) / 1e6);
    host_say(text);
  }
  close_control(&viewer);
  code = viewer.exit_code;
  if (code == GTK_VIEW_EXIT_OK && viewer.options.snapshot[0] != '\0') code = write_snapshot(&viewer);
  if (viewer.surface != NULL) cairo_surface_destroy(viewer.surface);
  g_object_unref(viewer.app);
  return code;
}
