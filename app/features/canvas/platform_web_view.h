// The web page preview a display box shows: the newest capture of the off-screen page stretched
// over the view, a spinner until the first capture arrives, or the error panel. The work is done
// by WebPagePreview; this view only draws what it holds.
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/features/canvas/web_page_preview.h"

class QVariantAnimation;

namespace quorvel {

class PlatformWebView : public QWidget {
  Q_OBJECT

 public:
  PlatformWebView(std::shared_ptr<qv::MethodChannel> channel, qv::Clock& clock, WebPreviewParams params,
                  QWidget* parent = nullptr);
  ~PlatformWebView() override;

  // New parameters from the box (see WebPagePreview::update).
  void setParams(const WebPreviewParams& params);
  WebPagePreview& preview() { return *preview_; }
  // The decoded newest capture (null until one arrived).
  const QImage& capture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onChanged();

  std::unique_ptr<WebPagePreview> preview_;
  QByteArray decodedBytes_;
  QImage image_;
  QVariantAnimation* spinner_;
};

// The error panel: on black, a red error icon above the red message, both centred.
void paintWebViewError(class QPainter& painter, const QRectF& rect, const QString& message);

}  // namespace quorvel
