#pragma once

#include <QWidget>

// The picture control of a chip window: shows the shared chip picture fitted into its own
// rectangle, aspect kept and centred, and nothing else.
class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
