#pragma once

#include "CAttemptPlanner.h"
#include "CConfigRun.h"
#include "CListDeviceTable.h"
#include "CProfile.h"
#include "CRunRecorder.h"
#include "CSearchDriver.h"
#include "CSearchNotifySink.h"

#include <QDialog>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAnimatedPicture;
class CDeviceTableView;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QFrame;
class QTimer;
class QGroupBox;

// The program's only window: the device table, login name and password, the
// profile chooser, the logo preview and "Set default configuration". Every
// control's objectName is its id ("1000", "1005", ...). Other threads reach
// it only through posted events 2026 and 2027.
class CMoravelDlg : public QDialog, private CSearchNotifySink, private CConfigResultSink
{
public:
    // Version suffix of the title.
    static constexpr const char* VERSION = " 5.0.0.7";

    // searchTargets: where the search probes, read once by the program.
    explicit CMoravelDlg(QWidget* parent = nullptr,
                         SEARCH_TARGETS searchTargets = DefaultSearchTargets());
    ~CMoravelDlg() override;

    // Runs OnInitDialog once, then the dialog modally; OnDestroy when it closes.
    int exec() override;

    void OnInitDialog();
    void OnDestroy();

    void OnSelectAll();
    void OnClearAll();
    void OnBrowse();
    // Loads the file named by the profile path and fills the combo boxes.
    void LoadProfileFile();
    bool ParseProfileConfig();
    void ShowTitlePreview();
    void OnLogoSelChange();
    void OnSetDefaultConfig();

    // Handlers of the posted messages (dialog thread).
    int OnSearchNotify(uintptr_t wParam, intptr_t lParam);
    int OnConfigResult(const CONFIG_RESULT& result);

    // For tests and the demo: the chosen profile without the file dialog.
    void SetProfilePath(const QString& path);

    CListDeviceTable& DeviceTable() { return *m_table; }
    CProfile& Profile() { return m_profile; }
    CSearchDriver& SearchDriver() { return m_searchDriver; }
    bool IsRunning() const { return m_run.IsRunning(); }
    // For tests: the run's settings (jobs, time-outs).
    CConfigRun& ConfigRun() { return m_run; }

    // The results of the last run (CMoravelDlgResults.cpp): the line under the
    // table, the table's context menu and its two entries.
    QString ProgressText() const;
    QMenu* CreateResultsMenu();
    void OnSelectFailed();
    bool ExportResults(const QString& path);
    // The file name the export proposes: the last run's start, local time.
    QString ProposedExportName() const;
    // Tests replace the file dialog of "Export results…"; it gets the
    // proposed path.
    void SetExportPathChooser(std::function<QString(const QString&)> chooser);

    // Stopping a run (CMoravelDlgRun.cpp): the "Stop" button's first press
    // starts no further device, the second abandons the devices at work. A
    // close or Escape during a run asks whether to stop it, and the window
    // then closes once every device has reported. SIGINT and SIGTERM stop
    // the run as the button does and close the window.
    void OnStop();
    void OnStopSignal(int signal);
    // Tests answer the close question instead of a person; the text asked.
    void SetStopQuestion(std::function<bool(const QString&)> ask);
    // The exit status after a signal (128 + its number), else 0.
    int SignalExitStatus() const { return m_signal == 0 ? 0 : 128 + m_signal; }

    // The "Automatic" box (CMoravelDlgRun.cpp): while it is ticked, every
    // device that appears is ticked and configured with the loaded profile,
    // once per profile (the journal remembers), a failure again after a
    // pause; unticking starts no further device. One run takes them all.
    void OnAutomatic(bool on);
    bool IsAutomatic() const { return m_planner != nullptr; }

    // "n devices" with the one/many form of the chosen language.
    static QString DeviceCountText(int count);
    // The line under the table after a run: the count, then how many got
    // each result, the most frequent first.
    static QString SummaryText(const std::vector<JOURNAL_DEVICE>& devices);

    // The file dialog's filter for a string-table filter
    // ("Upgrade File(*.fac)|*.fac||").
    static QString FileDialogFilter(const QString& filter);

    // Makes the window fit a screen's free area, if it is larger.
    void FitToScreen(const QRect& available);

    // Pixels for a rectangle in dialog units of this dialog's font.
    QRect MapDialogRect(int x, int y, int width, int height) const;

protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // A string-table text for a widget.
    static QString Res(int id);

    void CreateControls();
    void Place(QWidget* widget, int x, int y, int width, int height);
    void SetUpTable();
    void FitLabel(QLabel* label);
    void SetRunning(bool running);
    std::string ProductTypeText() const;
    void CreateResultsControls();
    void ShowProgress(const QString& text);
    void ShowRunCount();
    // True when the close may go ahead now; otherwise the run is asked to
    // stop (when the operator agrees) and the window closes after it.
    bool MayClose();
    void FitProgress();
    void RecordRunStart(const CDeviceTable& devices);
    // Starts the devices that are due while the box is ticked.
    void AutomaticStep();
    void EndAutomatic();
    // The start of a run: the settings from the controls, then the checks;
    // false (after saying why) when the run may not start.
    bool TakeRunSettings(bool needTicked, int32_t& productType);
    void RecordRunResult(const CONFIG_RESULT& result);
    void RecordRunEnd();
    void OnExportResults();

    // CSearchNotifySink and CConfigResultSink: from other threads.
    void PostSearchNotify(uintptr_t wParam, void* lParam) override;
    void PostConfigResult(const CONFIG_RESULT& result) override;

    CDeviceTableView* m_listDevice = nullptr;
    std::unique_ptr<CListDeviceTable> m_table;
    CAnimatedPicture* m_picture = nullptr;
    QLabel* m_logo = nullptr;
    QLineEdit* m_userEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QLabel* m_profileSha = nullptr;
    static constexpr int SHA_PREFIX_LENGTH = 8;
    QComboBox* m_productCombo = nullptr;
    QComboBox* m_customerCombo = nullptr;
    QComboBox* m_pictureTypeCombo = nullptr;
    std::map<int, QWidget*> m_controls; // by id
    std::map<QWidget*, QRect> m_baseGeometry;
    QFrame* m_separator = nullptr;
    QGroupBox* m_group = nullptr;
    QSize m_baseSize;

    std::string m_strUserName = "admin";
    std::string m_strPassword = "402817";
    QString m_profilePath;
    QString m_loadedProfilePath; // the file the loaded profile came from
    CProfile m_profile;
    CSearchDriver m_searchDriver;
    QLabel* m_progress = nullptr;
    std::unique_ptr<CRunRecorder> m_recorder;
    std::function<QString(const QString&)> m_exportPathChooser;
    std::function<bool(const QString&)> m_stopQuestion;
    QPushButton* m_stopButton = nullptr;
    QCheckBox* m_automaticBox = nullptr;
    std::unique_ptr<CAttemptPlanner> m_planner; // while the box is ticked
    QTimer* m_countTimer = nullptr;             // the run count follows the journal
    bool m_closeWhenDone = false;
    int m_signal = 0; // the first stop signal
    QString m_exportFolder;
    // Declared last: destroyed first, so every configuration thread has
    // ended before anything it posts to goes.
    CConfigRun m_run;
    bool m_initialised = false;
    bool m_destroyed = false;
};
