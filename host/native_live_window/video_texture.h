// How the texture of a video picture (VideoFrame::texture) is stored: made by the video layer for
// every picture it hands a window, and by an output window for a stand-in it draws before any
// picture exists (a software rasteriser builds its drawing code for the texture's format, so a
// stand-in must be stored alike for that code to serve the real pictures).
#pragma once

#include <QtGui/QOpenGLFunctions>

namespace native_live_window {

// Gives the texture bound to GL_TEXTURE_2D of the current context storage of `width` x `height`,
// without data, sampled linearly and clamped to its edges; answers the GL error (0 when made).
// The storage is asked for unsized, with BGRA as the layout of the (absent) data: the driver then
// may pick the layout of a window's back buffer, so that a same-size blit from it into a window
// is a plain row copy. On llvmpipe a sized RGBA8 texture made every window's copy of every frame
// a per-pixel draw (~12 ms of processor time for 1080p, against ~1.3 ms as a row copy).
inline GLenum MakeVideoTextureStorage(QOpenGLFunctions* f, int width, int height) {
  while (f->glGetError() != GL_NO_ERROR) {
  }
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // A GL without BGRA pixel data (OpenGL ES) refuses that: the sized format is as good there.
  if (f->glGetError() != GL_NO_ERROR)
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return f->glGetError();
}

}  // namespace native_live_window
