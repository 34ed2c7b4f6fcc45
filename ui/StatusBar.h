#pragma once

#include <QStatusBar>
#include <vector>

class QLabel;

namespace trv4 {

// A status bar with fixed-width panels side by side, like the classic Windows one: panel i
// starts at the sum of (width + 1) of the panels before it; the last panel reaches the right
// edge. Controls may be placed on the bar freely (they are not laid out by it).
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    StatusBar(QWidget* parent, const std::vector<int>& widths);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    int PanelWidth(int panel) const;
    void SetPanelWidth(int panel, int width);
    int PanelLeft(int panel) const;
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    void SetPanelAlignment(int panel, Qt::Alignment alignment);
    QLabel* Panel(int panel) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangePanels();
    bool Valid(int panel) const { return panel >= 0 && panel < PanelCount(); }

    std::vector<QLabel*> panels_;
    std::vector<int> widths_;
};

}  // namespace trv4
