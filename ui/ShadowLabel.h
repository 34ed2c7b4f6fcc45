#pragma once

#include <QLabel>

namespace trv4 {

// A label that can draw its text a second time, one pixel down and right in the
// button-shadow colour, beneath the text itself.
class ShadowLabel : public QLabel {
    Q_OBJECT
public:
    explicit ShadowLabel(QWidget* parent = nullptr);

    void SetShadow(bool shadow);
    bool Shadow() const { return shadow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shadow_ = false;
};

}  // namespace trv4
