#!/usr/bin/python3
"""A test RTSP camera on loopback, over GStreamer's RTSP server.

Serves one H.264 or H.265 file (with or without an audio track) at
rtsp://127.0.0.1:PORT/live (or --path), played in real time and from the start
for every client. Prints "port N" on its
first line once it listens, then runs until it is killed or a fault ends it.

Faults, each counted from the moment a client's media starts playing:
  --user U --pwd P       clients must log in (Basic); others get 401
  --silence-after S      stop sending media after S seconds; the session stays open
  --gone-after S         the whole server exits after S seconds (connections drop)
  --hang-after S         the server stops itself (SIGSTOP) after S seconds: its
                         sockets stay open and nothing answers

Media files are made with ffmpeg (see --make): H.264 (libx264) or H.265
(libx265, --video h265) in Matroska, audio A-law, mu-law or AAC.
"""
import argparse
import os
import signal
import subprocess
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

AUDIO_PAYLOADERS = {
    "alaw": "rtppcmapay",
    "mulaw": "rtppcmupay",
    "aac": "aacparse ! rtpmp4gpay",
}
AUDIO_ENCODERS = {
    "alaw": ["-c:a", "pcm_alaw", "-ar", "8000"],
    "mulaw": ["-c:a", "pcm_mulaw", "-ar", "8000"],
    "aac": ["-c:a", "aac", "-ar", "16000", "-b:a", "32k"],
}
# GOP: a key frame every second, at the clip's rate.
VIDEO_ENCODERS = {
    "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "GOP"],
    "h265": ["-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "GOP",
             "-x265-params", "log-level=error:repeat-headers=0"],
}
VIDEO_PAYLOADERS = {
    "h264": "h264parse ! valve name=vv ! rtph264pay name=pay0 pt=96",
    "h265": "h265parse ! valve name=vv ! rtph265pay name=pay0 pt=96",
}


def make_media(path, audio, seconds, video="h264", size="320x240", rate=15):
    """Writes a test clip: moving pattern (320x240 and 15 pictures a second
    unless told), a key frame every second, and a 440 Hz tone as the audio
    track."""
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}:duration={seconds}"]
    if audio != "none":
        cmd += ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=8000:duration={seconds}"]
    cmd += [str(rate) if arg == "GOP" else arg for arg in VIDEO_ENCODERS[video]]
    cmd += ["-pix_fmt", "yuv420p"]
    if audio != "none":
        cmd += AUDIO_ENCODERS[audio] + ["-ac", "1"]
    cmd += [path]
    subprocess.run(cmd, check=True)


def launch_line(path, audio, video="h264"):
    line = f"( filesrc location={path} ! matroskademux name=d d.video_0 ! queue ! {VIDEO_PAYLOADERS[video]} "
    if audio != "none":
        line += f"d.audio_0 ! queue ! valve name=va ! {AUDIO_PAYLOADERS[audio]} name=pay1 pt=97 "
    return line + ")"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--media", required=True, help="the Matroska clip to serve (made first with --make)")
    parser.add_argument("--make", action="store_true", help="write the clip to --media and exit")
    parser.add_argument("--seconds", type=int, default=60, help="length of the clip --make writes")
    parser.add_argument("--size", default="320x240", help="picture size of the clip --make writes")
    parser.add_argument("--rate", type=int, default=15, help="pictures a second of the clip --make writes")
    parser.add_argument("--audio", choices=["none", *AUDIO_PAYLOADERS], default="alaw")
    parser.add_argument("--video", choices=[*VIDEO_PAYLOADERS], default="h264")
    parser.add_argument("--path", default="/live", help="the mount path clients ask for")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--user")
    parser.add_argument("--pwd")
    parser.add_argument("--silence-after", type=float)
    parser.add_argument("--gone-after", type=float)
    parser.add_argument("--hang-after", type=float)
    args = parser.parse_args()

    if args.make:
        make_media(args.media, args.audio, args.seconds, args.video, args.size, args.rate)
        return 0

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(os.path.abspath(args.media), args.audio, args.video))
    factory.set_shared(False)

    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "camera-user")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.pwd or ""), token)
        server.set_auth(auth)
        factory.add_role_from_structure(
            Gst.Structure.from_string(
                "camera-user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])

    def fault_timer(seconds, action):
        if seconds is not None:
            GLib.timeout_add(int(seconds * 1000), action)

    def silence(media):
        element = media.get_element()
        for name in ("vv", "va"):
            valve = element.get_by_name(name)
            if valve is not None:
                valve.set_property("drop", True)
        return False

    def gone():
        os._exit(0)

    def hang():
        sys.stdout.flush()
        os.kill(os.getpid(), signal.SIGSTOP)
        return False

    def media_configure(_factory, media):
        fault_timer(args.silence_after, lambda: silence(media))
        fault_timer(args.gone_after, gone)
        fault_timer(args.hang_after, hang)

    factory.connect("media-configure", media_configure)
    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1
    print(f"port {server.get_bound_port()}", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
