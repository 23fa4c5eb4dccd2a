#include "CMoravelDlg.h"

#include "CAnimatedPicture.h"
#include "CDeviceRows.h"
#include "CDeviceTableView.h"
#include "CLogger.h"
#include "CLogoPreview.h"
#include "CPostedEvent.h"
#include "MessageBox.h"
#include "ProfileText.h"
#include "SWL_Public.h"
#include "StringTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace {

// Dialog template size in dialog units; below "Set default configuration"
// (355 + 17) only a margin, so that a small screen gives its height to the
// table.
constexpr int DIALOG_WIDTH_DU = 424;
constexpr int DIALOG_HEIGHT_DU = 380;
// The device table: where it sits, and the least height it keeps (a header
// and a few rows) when the window is made smaller than the template.
constexpr int TABLE_X_DU = 7;
constexpr int TABLE_Y_DU = 7;
constexpr int TABLE_WIDTH_DU = 410;
constexpr int TABLE_HEIGHT_DU = 177;
constexpr int TABLE_MIN_HEIGHT_DU = 60;
constexpr int COLUMN_COUNT = 7;
// Login name and password hold at most 32 bytes.
constexpr int CREDENTIAL_BYTES = 32;

// Keeps an edit box's text within maxBytes of UTF-8, as the device fields are.
void LimitBytes(QLineEdit* edit, int maxBytes)
{
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, maxBytes](const QString& text) {
        QString cut = text;
        while (cut.toUtf8().size() > maxBytes) {
            cut.chop(1);
        }
        if (cut != text) {
            edit->setText(cut);
        }
    });
}

} // namespace

QString CMoravelDlg::Res(int id)
{
    return QString::fromStdString(LoadResString(id));
}

QString CMoravelDlg::FileDialogFilter(const QString& filter)
{
    // Pairs of description and pattern; a description that already ends in
    // its pattern in parentheses is what the file dialog shows as it is.
    QStringList parts = filter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        if (description.isEmpty()) {
            continue;
        }
        if (description.endsWith("(" + pattern + ")")) {
            filters << description;
        } else {
            filters << description + " (" + pattern + ")";
        }
    }
    return filters.join(";;");
}

CMoravelDlg::CMoravelDlg(QWidget* parent, SEARCH_TARGETS searchTargets)
    : QDialog(parent), m_searchDriver(*this, std::move(searchTargets)), m_run(*this)
{
    setWindowTitle("Moravel");
    setSizeGripEnabled(true);
    // The template's font is "MS Shell Dlg" 9 pt; a sans face with CJK glyphs
    // of similar width keeps both languages inside the template's boxes.
    QFont dialogFont("Noto Sans CJK SC", 9);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);
    CreateControls();
}

CMoravelDlg::~CMoravelDlg()
{
    OnDestroy();
}

int CMoravelDlg::exec()
{
    OnInitDialog();
    if (QScreen* shown = screen()) {
        FitToScreen(shown->availableGeometry());
    }
    int result = QDialog::exec();
    OnDestroy();
    return result;
}

QRect CMoravelDlg::MapDialogRect(int x, int y, int width, int height) const
{
    // Dialog base units of the dialog's font, as Windows derives them.
    QFontMetrics metrics(font());
    const QString sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int baseX = (metrics.horizontalAdvance(sample) / 26 + 1) / 2;
    int baseY = metrics.height();
    auto mapX = [baseX](int du) { return (du * baseX + 2) / 4; };
    auto mapY = [baseY](int du) { return (du * baseY + 4) / 8; };
    return QRect(mapX(x), mapY(y), mapX(width), mapY(height));
}

void CMoravelDlg::Place(QWidget* widget, int x, int y, int width, int height)
{
    QRect rect = MapDialogRect(x, y, width, height);
    widget->setGeometry(rect);
    m_baseGeometry[widget] = rect;
}

void CMoravelDlg::CreateControls()
{
    auto named = [this](QWidget* widget, int id) {
        widget->setObjectName(QString::number(id));
        m_controls[id] = widget;
        return widget;
    };
    auto button = [&](int id, int x, int y, int w, int h) {
        auto* b = new QPushButton(this);
        b->setAutoDefault(false);
        named(b, id);
        Place(b, x, y, w, h);
        return b;
    };
    auto label = [&](int id, int x, int y, int w, int h) {
        auto* l = new QLabel(this);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        named(l, id);
        Place(l, x, y, w, h);
        return l;
    };
    auto combo = [&](int id, int x, int y, int w) {
        auto* c = new QComboBox(this);
        named(c, id);
        // A drop-down's height in the template includes its list; the box is one line.
        Place(c, x, y, w, 13);
        return c;
    };
    auto edit = [&](int id, int x, int y, int w, int h) {
        auto* e = new QLineEdit(this);
        named(e, id);
        Place(e, x, y, w, h);
        return e;
    };

    m_listDevice = new CDeviceTableView(this);
    named(m_listDevice, 1000);
    Place(m_listDevice, TABLE_X_DU, TABLE_Y_DU, TABLE_WIDTH_DU, TABLE_HEIGHT_DU);
    SetUpTable();
    CreateResultsControls();

    // The template's row of table buttons, a little higher: the line under
    // them counts a run in a large face.
    connect(button(1001, 7, 188, 52, 14), &QPushButton::clicked, this, [this] { OnSelectAll(); });
    connect(button(1002, 66, 188, 52, 14), &QPushButton::clicked, this, [this] { OnClearAll(); });

    m_picture = new CAnimatedPicture(this);
    named(m_picture, 1006);
    Place(m_picture, 193, 189, 17, 14);
    label(1007, 217, 191, 135, 10);

    m_userEdit = edit(1008, 71, 225, 84, 13);
    label(1024, 22, 227, 46, 9);
    m_passwordEdit = edit(1009, 214, 225, 84, 13);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    label(1025, 173, 227, 38, 9);
    LimitBytes(m_userEdit, CREDENTIAL_BYTES);
    LimitBytes(m_passwordEdit, CREDENTIAL_BYTES);

    m_pathEdit = edit(1003, 71, 249, 227, 13);
    label(1019, 21, 250, 46, 13);
    connect(button(1004, 308, 248, 62, 14), &QPushButton::clicked, this, [this] { OnBrowse(); });
    // Which file was loaded, at a glance: its SHA-256 prefix (the whole in the tooltip).
    m_profileSha = new QLabel(this);
    m_profileSha->setObjectName("profileSha256");
    m_profileSha->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Place(m_profileSha, 373, 249, 44, 13);

    m_separator = new QFrame(this);
    m_separator->setFrameShape(QFrame::HLine);
    m_separator->setFrameShadow(QFrame::Plain);
    Place(m_separator, 7, 269, 410, 1);
    m_group = new QGroupBox(this);
    Place(m_group, 7, 286, 410, 59);
    m_group->lower();

    label(1020, 22, 303, 38, 21);
    m_productCombo = combo(1010, 65, 302, 82);
    label(1021, 173, 303, 38, 12);
    m_logo = new QLabel(this);
    named(m_logo, 1012);
    Place(m_logo, 214, 303, 133, 31);
    m_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_logo->setFrameShape(QFrame::Box);
    m_logo->setStyleSheet("QLabel { border: 1px solid white; }");

    label(1022, 14, 345, 37, 16)->hide();
    m_customerCombo = combo(1011, 53, 343, 82);
    m_customerCombo->hide();
    label(1023, 14, 367, 31, 17)->hide();
    m_pictureTypeCombo = combo(1013, 53, 366, 82);
    m_pictureTypeCombo->hide();
    connect(m_customerCombo, &QComboBox::currentIndexChanged, this, [this] { OnLogoSelChange(); });
    connect(m_pictureTypeCombo, &QComboBox::currentIndexChanged, this,
            [this] { OnLogoSelChange(); });

    connect(button(1005, 173, 355, 84, 17), &QPushButton::clicked, this,
            [this] { OnSetDefaultConfig(); });
    m_stopButton = button(1048, 262, 355, 50, 17);
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });
    m_automaticBox = new QCheckBox(this);
    named(m_automaticBox, 1052);
    Place(m_automaticBox, 318, 356, 60, 15);
    connect(m_automaticBox, &QCheckBox::toggled, this, [this](bool on) { OnAutomatic(on); });
    m_countTimer = new QTimer(this);
    m_countTimer->setInterval(250);
    connect(m_countTimer, &QTimer::timeout, this, [this] {
        ShowRunCount();
        // A device whose retry pause is over is due without a search report.
        AutomaticStep();
    });

    QRect size = MapDialogRect(0, 0, DIALOG_WIDTH_DU, DIALOG_HEIGHT_DU);
    m_baseSize = size.size();
    resize(m_baseSize);
    // Narrower than the template would cut the controls under the table;
    // lower takes its height from the table alone.
    const int tableSpare = MapDialogRect(0, 0, 0, TABLE_HEIGHT_DU - TABLE_MIN_HEIGHT_DU).height();
    setMinimumSize(m_baseSize.width(), m_baseSize.height() - tableSpare);

    m_userEdit->setText(QString::fromStdString(m_strUserName));
    m_passwordEdit->setText(QString::fromStdString(m_strPassword));
}

void CMoravelDlg::OnInitDialog()
{
    if (m_initialised) {
        return;
    }
    m_initialised = true;

    QString title = Res(1028) + VERSION;
    MORAVEL_LOG(1, "%s %s %s", title.toUtf8().constData(), __DATE__, __TIME__);
    setWindowTitle(title);

    SWL_Startup();

    for (int id : {1001, 1002, 1004, 1005, 1007, 1020, 1021, 1022, 1023, 1019, 1048, 1052}) {
        QWidget* widget = m_controls[id];
        if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
            b->setText(Res(id));
        } else if (auto* l = qobject_cast<QLabel*>(widget)) {
            l->setText(Res(id));
        }
    }
    qobject_cast<QLabel*>(m_controls[1024])->setText(Res(1018));
    qobject_cast<QLabel*>(m_controls[1025])->setText(Res(1029));
    for (int id : {1007, 1019, 1020, 1021, 1022, 1023, 1024, 1025}) {
        FitLabel(qobject_cast<QLabel*>(m_controls[id]));
    }

    const int headers[] = {0, 1017, 1003, 1006, 1008, 1009, 1010};
    QStringList labels;
    for (int id : headers) {
        labels << (id ? Res(id) : QString());
    }
    m_table->SetHeaders(labels);
    // Every result text fits its column before the first result comes.
    QStringList results;
    for (int id : {1011, 1013, 1014, 1015, 1016, 1030, 1047}) {
        results << Res(id);
    }
    m_listDevice->SetReservedTexts(CDeviceRows::COLUMN_RESULT, results);
    m_table->DeleteAllRows();

    m_pictureTypeCombo->addItem("JPG( 3.4 )");
    m_pictureTypeCombo->addItem("PNG( 4.0 )");
    m_pictureTypeCombo->setCurrentIndex(0);
    m_pictureTypeCombo->setEnabled(false);

    if (m_picture->Load(129, "GIF")) {
        m_picture->Draw();
    }
    m_picture->hide();
    m_controls[1007]->hide();

    m_searchDriver.Start();

    m_profilePath.clear();
    m_pathEdit->clear();
}

void CMoravelDlg::SetUpTable()
{
    m_listDevice->setShowGrid(true);
    m_listDevice->setWordWrap(false);
    m_listDevice->setTextElideMode(Qt::ElideRight);
    m_listDevice->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    m_listDevice->verticalHeader()->setVisible(false);
    m_listDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listDevice->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listDevice->horizontalHeader()->setMinimumSectionSize(8);
    // A long name or version gives way before the addresses do.
    m_listDevice->SetShrinkFirst(
        {CDeviceRows::COLUMN_NAME, CDeviceRows::COLUMN_PRODUCT, CDeviceRows::COLUMN_VERSION});
    m_table = std::make_unique<CListDeviceTable>(m_listDevice, COLUMN_COUNT);
}

void CMoravelDlg::FitToScreen(const QRect& available)
{
    // The window manager's title bar and frame are not known before the
    // window is shown: the style's own measures stand in for them.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QSize room = available.size() - QSize(2 * frame, title + 2 * frame);
    if (width() > room.width() || height() > room.height()) {
        resize(size().boundedTo(room).expandedTo(minimumSize()));
    }
}

void CMoravelDlg::FitLabel(QLabel* label)
{
    // A box of one line shows its text on one line; a face wider than the
    // template's may take the free room up to the next control.
    QRect& base = m_baseGeometry[label];
    QFontMetrics metrics(label->font());
    if (base.height() >= 2 * metrics.height()) {
        return;
    }
    label->setWordWrap(false);
    int needed = metrics.horizontalAdvance(label->text()) + 2;
    if (needed > base.width()) {
        base.setWidth(needed);
        label->setGeometry(base);
    }
}

void CMoravelDlg::OnDestroy()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // The search first: no report is posted once it has stopped.
    m_searchDriver.Stop();
    // Devices not begun are "Not started!"; the others end by their deadlines.
    m_run.RequestStop();
    m_run.Stop();
    // What the last devices posted as they ended would go unread with the
    // dialog: the table and the journal take it now, and the run its end.
    QCoreApplication::sendPostedEvents(this, static_cast<int>(WM_CONFIG_RESULT));
    if (m_recorder->Running()) {
        RecordRunEnd();
    }
    if (m_initialised) {
        SWL_Cleanup();
    }
    m_picture->UnLoad();
    m_table->DeleteAllRows();
}

void CMoravelDlg::closeEvent(QCloseEvent* event)
{
    if (!MayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CMoravelDlg::reject()
{
    if (MayClose()) {
        QDialog::reject();
    }
}

void CMoravelDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_baseSize.isEmpty() || m_listDevice == nullptr) {
        return;
    }
    // The table takes the new room, or gives it up down to its least
    // height; everything below it moves with the bottom.
    int dw = std::max(0, width() - m_baseSize.width());
    int dh = height() - m_baseSize.height();
    QRect table = m_baseGeometry[m_listDevice];
    for (const auto& [widget, base] : m_baseGeometry) {
        QRect rect = base;
        if (widget == m_listDevice) {
            rect.setSize(base.size() + QSize(dw, dh));
        } else if (base.top() > table.bottom()) {
            rect.translate(0, dh);
            if (widget == m_separator || widget == m_group) {
                rect.setWidth(base.width() + dw);
            }
        }
        widget->setGeometry(rect);
    }
    FitProgress();
}

void CMoravelDlg::OnSelectAll()
{
    for (int row = 0; row < m_table->RowCount(); ++row) {
        m_table->SetTicked(row, true);
    }
}

void CMoravelDlg::OnClearAll()
{
    for (int row = 0; row < m_table->RowCount(); ++row) {
        m_table->SetTicked(row, false);
    }
}

void CMoravelDlg::SetProfilePath(const QString& path)
{
    m_profilePath = path;
    m_pathEdit->setText(path);
}

void CMoravelDlg::OnBrowse()
{
    QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), FileDialogFilter(Res(1031)));
    if (path.isEmpty()) {
        return;
    }
    SetProfilePath(path);
    LoadProfileFile();
    if (m_profile.HasImages()) {
        ShowTitlePreview();
    }
}

void CMoravelDlg::LoadProfileFile()
{
    int result = m_profile.LoadProfileFile(m_profilePath.toStdString());
    if (result != CProfile::LOAD_OK) {
        // The profile loaded before stays, and so does the name shown for it.
        m_profilePath = m_loadedProfilePath;
        m_pathEdit->setText(m_loadedProfilePath);
        if (result != CProfile::LOAD_NOT_OPENED) {
            ShowMessageBox(LoadResString(result).c_str());
        }
        return;
    }
    m_loadedProfilePath = m_profilePath;
    m_customerCombo->blockSignals(true);
    m_customerCombo->clear();
    m_customerCombo->addItem(Res(1012));
    m_customerCombo->addItem(QString::fromStdString(ProfileDisplayText(m_profile.CustomerName())));
    m_customerCombo->setCurrentIndex(0);
    m_customerCombo->blockSignals(false);

    m_productCombo->clear();
    for (int32_t ordinal : m_profile.ProductTypesByName()) {
        const PROFILE_SECTION_INFO& type = m_profile.ProductTypes().at(ordinal);
        m_productCombo->addItem(
            QString::fromStdString(ProfileDisplayText(FieldText(type.name, sizeof(type.name)))),
            ordinal);
    }
    m_productCombo->setCurrentIndex(m_productCombo->count() > 0 ? 0 : -1);

    const QString sha256 = QString::fromStdString(m_profile.FileSha256());
    m_profileSha->setText(sha256.left(SHA_PREFIX_LENGTH));
    m_profileSha->setToolTip(sha256);
}

bool CMoravelDlg::ParseProfileConfig()
{
    QVariant ordinal = m_productCombo->currentData();
    return ordinal.isValid() && m_profile.ParseProfileConfig(ordinal.toInt());
}

void CMoravelDlg::ShowTitlePreview()
{
    QImage image;
    if (!CLogoPreview::DecodeTitleLogo(m_profile, image)) {
        return;
    }
    // Shown at its own pixel size from the control's corner; a bad image blanks it.
    m_logo->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void CMoravelDlg::OnLogoSelChange()
{
    if (m_customerCombo->currentText() == Res(1012)) {
        m_pictureTypeCombo->setEnabled(false);
        m_logo->setPixmap(QPixmap());
        return;
    }
    ShowTitlePreview();
}

void CMoravelDlg::PostSearchNotify(uintptr_t wParam, void* lParam)
{
    CPostedEvent::Post(
        this, new CPostedEvent(WM_SEARCH_NOTIFY, wParam, reinterpret_cast<intptr_t>(lParam)));
}

void CMoravelDlg::PostConfigResult(const CONFIG_RESULT& result)
{
    CPostedEvent::Post(this, new CPostedEvent(result));
}

void CMoravelDlg::customEvent(QEvent* event)
{
    auto* posted = CPostedEvent::Receive(event);
    if (!posted) {
        QDialog::customEvent(event);
        return;
    }
    if (event->type() == static_cast<QEvent::Type>(WM_SEARCH_NOTIFY)) {
        uintptr_t wParam = posted->WParam();
        OnSearchNotify(wParam, posted->TakeLParam());
    } else if (event->type() == static_cast<QEvent::Type>(WM_CONFIG_RESULT)) {
        OnConfigResult(posted->ConfigResult());
    }
}

int CMoravelDlg::OnSearchNotify(uintptr_t wParam, intptr_t lParam)
{
    const int handled =
        CDeviceRows::OnSearchNotify(*m_table, wParam, reinterpret_cast<void*>(lParam));
    AutomaticStep();
    return handled;
}
