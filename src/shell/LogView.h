#pragma once
// The main window's activity log: read-only lines that keep the newest one in view, at the
// bottom, whenever a line arrives or the log changes its size.
#include <QPlainTextEdit>
#include <QTimer>

class QResizeEvent;

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Appends the text as the new last line, exactly as given (an empty text too).
  void AppendLine(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOutEveryLine();
  void ShowNewestLine();

  // Tells a log that has never had a line from one whose only line is empty.
  bool hasLines_ = false;
  // Laying out a long log takes a while: done once a resize has come to rest.
  QTimer relayout_;
};
