#include "ui/PortComboBox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>

namespace trv4 {

namespace {

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// An editable combo box shows an item's display role in its list and puts its edit role into
// its field. A standard item keeps the two as one, so here the edit role is the port's name,
// held as the item's data, while the display role is its label; an item added with text alone
// (addItem) has its text for both.
class PortComboBox::PortModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::EditRole) {
            const QVariant name = QStandardItemModel::data(index, Qt::UserRole);
            if (name.isValid()) return name;
        }
        return QStandardItemModel::data(index, role);
    }
};

PortComboBox::PortComboBox(QWidget* parent)
    : QComboBox(parent), model_(new PortModel(this)), source_(SystemPortList) {
    setModel(model_);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setPlaceholderText(FromUtf8(TypicalPortName()));
    // Stable names are long and the field is narrow: the tip shows the whole name.
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

void PortComboBox::SetPortSource(PortSource source) {
    source_ = std::move(source);
}

int PortComboBox::PortCount() const {
    return portCount_;
}

void PortComboBox::RefreshPorts() {
    const QString text = currentText();
    const int cursor = lineEdit()->cursorPosition();
    const std::vector<PortEntry> ports = source_();
    clear();
    for (const PortEntry& port : ports) {
        addItem(QString::fromStdString(port.label), QString::fromStdString(port.name));
        setItemData(count() - 1, QString::fromStdString(port.label), Qt::ToolTipRole);
    }
    portCount_ = count();
    if (ports.empty()) {
        addItem(QString::fromUtf8("Порты не найдены. Впишите имя порта, например ") +
                    FromUtf8(TypicalPortName()),
                QString());
        model_->item(0)->setFlags(Qt::NoItemFlags);  // a hint, not a port
    }
    setCurrentIndex(portCount_ > 0 ? findData(text, Qt::UserRole, Qt::MatchExactly) : -1);
    if (currentText() != text) setEditText(text);
    lineEdit()->setCursorPosition(cursor);
    // The list is as wide as its longest label, even when the field is narrower.
    const QAbstractItemView* list = view();
    view()->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                            list->verticalScrollBar()->sizeHint().width());
}

void PortComboBox::showPopup() {
    RefreshPorts();
    QComboBox::showPopup();
}

}  // namespace trv4
