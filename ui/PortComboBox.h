#pragma once

#include <QComboBox>
#include <functional>
#include <vector>

#include "ports/PortList.h"

namespace trv4 {

// The port choice: an editable list of the system's ports, read again each time it drops
// down, since adapters come and go. The list shows each port's label (a stable name with the
// device it points to) while the field, which is what a reading opens, takes the port's name.
// A refresh keeps the text in the field, typed or chosen. With no ports, the list says how to
// type a name. GUI thread only.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using PortSource = std::function<std::vector<PortEntry>()>;

    explicit PortComboBox(QWidget* parent = nullptr);

    // Reads the ports again; the field keeps its text and the entry of that name is current.
    void RefreshPorts();
    // Where the ports come from, asked again at every refresh: SystemPortList unless set. A
    // list that offers more than the system's ports (network addresses, say) sets a source that
    // adds them; items added otherwise last until the next refresh.
    void SetPortSource(PortSource source);
    // Ports in the list (the line that says how to type a name is none).
    int PortCount() const;

    void showPopup() override;

private:
    class PortModel;

    PortModel* model_;
    PortSource source_;
    int portCount_ = 0;
};

}  // namespace trv4
