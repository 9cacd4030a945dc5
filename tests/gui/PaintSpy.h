#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

// Calls back on every paint of the widgets it watches, before they paint.
class TPaintSpy : public QObject {
 public:
  explicit TPaintSpy(std::function<void(QWidget&)> onPaint) : onPaint_(std::move(onPaint)) {}
  void Watch(QWidget* widget) { widget->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      onPaint_(*static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  std::function<void(QWidget&)> onPaint_;
};
