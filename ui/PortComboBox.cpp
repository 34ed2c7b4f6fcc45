#include "ui/PortComboBox.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

namespace trv4 {

// Rows of ports: an editable combo box shows the display role in its list and puts the edit
// role into its field, so the label and the name can differ. With no ports, one row that
// cannot be chosen tells how to type a name.
class TPortComboBox::PortModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void SetPorts(std::vector<PortEntry> ports) {
        beginResetModel();
        ports_ = std::move(ports);
        endResetModel();
    }
    int PortCount() const { return static_cast<int>(ports_.size()); }
    int IndexOf(const QString& name) const {
        const auto it = std::find_if(ports_.begin(), ports_.end(), [&](const PortEntry& entry) {
            return QString::fromStdString(entry.name) == name;
        });
        return it == ports_.end() ? -1 : static_cast<int>(it - ports_.begin());
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : std::max(1, PortCount());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.row() < 0 || index.row() >= rowCount(QModelIndex())) return {};
        if (ports_.empty()) {
            if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
            return QString::fromUtf8("Порты не найдены. Впишите имя порта, например ") +
                   QString::fromUtf8(TypicalPortName().data(),
                                     static_cast<qsizetype>(TypicalPortName().size()));
        }
        const PortEntry& entry = ports_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::ToolTipRole:
                return QString::fromStdString(entry.label);
            case Qt::EditRole:
                return QString::fromStdString(entry.name);
            default:
                return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (ports_.empty() || !index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

private:
    std::vector<PortEntry> ports_;
};

TPortComboBox::TPortComboBox(QWidget* parent)
    : QComboBox(parent), model_(new PortModel(this)), source_(SystemPortList) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setModel(model_);
    lineEdit()->setPlaceholderText(QString::fromUtf8(
        TypicalPortName().data(), static_cast<qsizetype>(TypicalPortName().size())));
    // Stable names are long and the field is narrow: the tip shows the whole name.
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

void TPortComboBox::SetPortSource(PortSource source) {
    source_ = std::move(source);
}

int TPortComboBox::PortCount() const {
    return model_->PortCount();
}

void TPortComboBox::RefreshPorts() {
    const QString text = currentText();
    const int cursor = lineEdit()->cursorPosition();
    model_->SetPorts(source_());
    setCurrentIndex(model_->IndexOf(text));
    if (currentText() != text) setEditText(text);
    lineEdit()->setCursorPosition(cursor);
    // The list is as wide as its longest label, even when the field is narrower.
    const QAbstractItemView* list = view();
    view()->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                            list->verticalScrollBar()->sizeHint().width());
}

void TPortComboBox::showPopup() {
    RefreshPorts();
    QComboBox::showPopup();
}

}  // namespace trv4
