/*
 * Builds the Settings window as four group-box sections inside a scroll area, then keeps them
 * current with a single refresh() that recomputes every widget's enabled state, visibility, colour
 * and message. Handlers for widget signals, for account, settings and status-model notifications,
 * and for a one-second clock first update the window's own fields and then call refresh(). Sync
 * and remount report through callbacks that hold a weak_ptr to alive_, so a callback that arrives
 * after the window is destroyed does nothing. The selected account, the picker and the form move
 * together through selectAccount, selectCurrentOrFirstAccount and rebuildPicker.
 * switchingAccountId_ blocks new account switches until the drive remount finishes.
 */
#include "ui/settings/SettingsWindow.h"

#include "app/SettingsStatusTexts.h"
#include "drive/DriveSidebar.h"
#include "remote/RemoteClientFactory.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DeletionBrake.h"
#include "ui/settings/ConnectionFormWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::ui {
namespace {

using namespace SettingsStatusTexts;

// Green marks success, red marks a failed test, and orange marks warnings: the deletion question
// and a missing secure-folder key.
const QColor kGreen(0x1E, 0x8E, 0x3E);
const QColor kRed(0xD7, 0x26, 0x1E);
const QColor kOrange(0xC2, 0x6A, 0x00);

// The window minimum is applied by applySettingsWindowMinSize. It is smaller than the content
// minimum, so the scroll area scrolls once the window is narrower or shorter than the content.
constexpr int kWindowMinWidth = 340, kWindowMinHeight = 820;
constexpr int kContentMinWidth = 640, kContentMinHeight = 860;

// The picker stores each option as int item data. showEvent maps the stored option back to a row
// with findData, and the picker handler casts that data back to the enum.
const std::vector<std::pair<const char*, SyncIntervalOption>> kIntervals = {
    {"1 min", SyncIntervalOption::oneMinute},
    {"5 min", SyncIntervalOption::fiveMinutes},
    {"15 min", SyncIntervalOption::fifteenMinutes}};

// Message labels start hidden, and showMessage shows one only when there is text. Mouse selection
// lets the user copy error texts.
QLabel* messageLabel(const char* objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setVisible(false);
    return label;
}

// Shows `text` in `color`, or in the secondary colour when none is given; hides the label for none.
void showMessage(QLabel* label, const std::optional<std::string>& text, std::optional<QColor> color = {}) {
    // Visibility is set first, so an empty optional hides the label and leaves its previous text
    // untouched.
    label->setVisible(text.has_value());
    if (!text)
        return;
    label->setText(QString::fromStdString(*text));
    QPalette palette = label->palette();
    // The palette is set on every call, so a message drawn green earlier returns to the secondary
    // colour when the next call passes no colour.
    palette.setColor(QPalette::WindowText,
                     color ? *color : QApplication::palette().color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a
// percentage. refresh() shows the bar only while its task runs.
QProgressBar* busyIndicator(const char* objectName, QWidget* parent) {
    auto* progress = new QProgressBar(parent);
    progress->setObjectName(objectName);
    progress->setRange(0, 0);
    progress->setMaximumWidth(56);
    progress->setMaximumHeight(12);
    progress->setTextVisible(false);
    progress->setVisible(false);
    return progress;
}

QPushButton* button(const char* objectName, const char* title, QWidget* parent) {
    auto* pushButton = new QPushButton(title, parent);
    pushButton->setObjectName(objectName);
    // As wide as its title: rows put messages beside their buttons.
    pushButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return pushButton;
}

// The new row is added to the stack, which takes ownership of it.
QHBoxLayout* row(QVBoxLayout* stack) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    stack->addLayout(layout);
    return layout;
}

QGroupBox* section(const char* objectName, const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(objectName);
    return box;
}

} // namespace

// The four sections are built first so that every widget pointer exists before refresh() touches
// it. The subscriptions, the known values, the clock and the first rebuildPicker() and refresh()
// come after.
SettingsWindow::SettingsWindow(Environment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), services_(environment_.services) {
    setObjectName("settingsWindow");
    setWindowTitle("Settings");
    // Closing the window destroys it, and the destructor then drops every subscription. A window
    // that is opened again starts with fresh state.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("settingsScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName("settingsContent");
    // widgetResizable lets the content grow with the scroll area, while this minimum keeps it from
    // shrinking below 640 by 860.
    content->setMinimumSize(kContentMinWidth, kContentMinHeight);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 16, 20, 16);
    stack->setSpacing(14);
    stack->addWidget(buildCloudSection());
    stack->addWidget(buildAccountsSection());
    stack->addWidget(buildActiveAccountSection());
    stack->addWidget(buildStatusSection());
    stack->addStretch(1);
    scroll->setWidget(content);
    // The initial size is the content minimum plus 40 on each axis, that is 680 by 900.
    resize(kContentMinWidth + 40, kContentMinHeight + 40);

    // The weak_ptr lock fails once alive_ is destroyed with the window, so a notification that
    // arrives late is dropped.
    accountsSubscription_ = services_.accounts().changes().subscribe(
        [this, alive = std::weak_ptr(alive_)](AccountsChange change) {
            if (alive.lock())
                accountsChanged(change);
        });
    // Only changes to the cloud-mirroring flag redraw the window, which keeps the checkbox in step
    // when the flag is changed somewhere else.
    settingsSubscription_ = services_.settings().changes().subscribe([this](SettingsChange change) {
        if (change == SettingsChange::syncCredentialsWithiCloud)
            refresh();
    });
    // Any status property redraws the window. When the last sync error parses as a mass-deletion
    // summary, the question is stored, so a brake that a scheduled run hits also shows here. This
    // observer sets the question but never clears it.
    statusObserver_ = services_.statusModel().addObserver([this](MenuBarStatusProperty property) {
        if (property == MenuBarStatusProperty::lastSyncErrorMessage) {
            const auto& error = services_.statusModel().lastSyncErrorMessage();
            if (const auto question = error ? SyncEngine::massDeletionSummary(*error) : std::nullopt)
                deletionQuestion_ = question;
        }
        refresh();
    });
    // These values are seeded now so that accountsChanged reacts only to real differences from the
    // state at construction.
    knownAccountCount_ = services_.accounts().accounts().size();
    knownCurrentAccountId_ = services_.accounts().currentAccountId();

    // The clock advances now_ each second, which keeps the countdown line moving.
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] {
        now_ = std::chrono::system_clock::now();
        refresh();
    });
    clock_->start();
    rebuildPicker();
    refresh();
}

// The tokens returned by the subscriptions in the constructor are handed back here.
SettingsWindow::~SettingsWindow() {
    *alive_ = false;
    services_.accounts().changes().unsubscribe(accountsSubscription_);
    services_.settings().changes().unsubscribe(settingsSubscription_);
    services_.statusModel().removeObserver(statusObserver_);
}

QWidget* SettingsWindow::buildCloudSection() {
    auto* box = section("cloudSection", QString(), this);
    auto* stack = new QVBoxLayout(box);
    cloudSwitch_ = new QCheckBox("Sync accounts through the cloud store", box);
    cloudSwitch_->setObjectName("cloudSyncSwitch");
    // refresh() sets the checkbox inside a signal blocker, so only a toggle made by the user
    // reaches cloudSwitchToggled.
    connect(cloudSwitch_, &QCheckBox::toggled, this, [this](bool on) { cloudSwitchToggled(on); });
    auto* note = new QLabel("The mirrored accounts carry their passwords; the cloud store's files are "
                            "readable by you only.",
                            box);
    note->setObjectName("cloudSyncNote");
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(cloudSwitch_);
    stack->addWidget(note);
    return box;
}

QWidget* SettingsWindow::buildAccountsSection() {
    auto* box = section("accountsSection", "Accounts", this);
    auto* stack = new QVBoxLayout(box);
    auto* pickerRow = row(stack);
    auto* pickerLabel = new QLabel("Account to edit", box);
    accountPicker_ = new QComboBox(box);
    accountPicker_->setObjectName("accountPicker");
    accountPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    accountPicker_->setMinimumWidth(200);
    pickerLabel->setBuddy(accountPicker_);
    addAccountButton_ = button("addAccountButton", "Add account", box);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(accountPicker_);
    pickerRow->addWidget(addAccountButton_);
    pickerRow->addStretch(1);
    // activated fires only when the user makes a choice, not on setCurrentIndex. Choosing the
    // account that is already selected does nothing, so unsaved form edits survive.
    connect(accountPicker_, &QComboBox::activated, this, [this](int index) {
        const auto id = Uuid::parse(accountPicker_->itemData(index).toString().toStdString());
        if (id != selectedAccountId_)
            selectAccount(id);
    });
    connect(addAccountButton_, &QPushButton::clicked, this, [this] { addNewAccount(); });

    accountEditor_ = new QWidget(box);
    accountEditor_->setObjectName("accountEditor");
    auto* editorStack = new QVBoxLayout(accountEditor_);
    editorStack->setContentsMargins(0, 4, 0, 0);
    // Each connection edit clears the results and the passed test. A protocol change also forgets
    // the remote capabilities. Any edit at all redraws the window, because the Test button depends
    // on the fields.
    form_ = new ConnectionFormWidget(
        {.connectionEdited = [this] { resetResults(); },
         .protocolChanged =
             [this] {
                 remoteCapabilities_ = {};
                 resetResults();
             },
         .keyModeChanged = [this](SecureFolderKeyMode mode) { keyModeChanged(mode); },
         .anyEdit = [this] { refresh(); }},
        accountEditor_);
    editorStack->addWidget(form_);
    auto* actions = row(editorStack);
    actions->setContentsMargins(12, 6, 0, 0);
    deleteButton_ = button("deleteButton", "Delete", accountEditor_);
    inUseLabel_ = new QLabel("In use", accountEditor_);
    inUseLabel_->setObjectName("inUseLabel");
    QPalette palette = inUseLabel_->palette();
    palette.setColor(QPalette::WindowText, kGreen);
    inUseLabel_->setPalette(palette);
    useButton_ = button("useButton", "Use", accountEditor_);
    saveButton_ = button("saveButton", "Save", accountEditor_);
    saveButton_->setDefault(true);
    saveProgress_ = busyIndicator("saveProgress", accountEditor_);
    actions->addWidget(deleteButton_);
    actions->addWidget(inUseLabel_);
    actions->addWidget(useButton_);
    actions->addStretch(1);
    actions->addWidget(saveProgress_);
    actions->addWidget(saveButton_);
    saveMessageLabel_ = messageLabel("saveMessage", accountEditor_);
    saveMessageLabel_->setContentsMargins(12, 0, 0, 0);
    editorStack->addWidget(saveMessageLabel_);
    // The Delete and Use buttons act only when an account is selected. Otherwise refresh() hides
    // the editor anyway.
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        if (selectedAccountId_)
            removeAccount(*selectedAccountId_);
    });
    connect(useButton_, &QPushButton::clicked, this, [this] {
        if (selectedAccountId_)
            selectAndUseAccount(*selectedAccountId_);
    });
    connect(saveButton_, &QPushButton::clicked, this, [this] { runSave(); });
    stack->addWidget(accountEditor_);
    return box;
}

QWidget* SettingsWindow::buildActiveAccountSection() {
    // The dash is a placeholder that refresh() replaces with the current account's name.
    activeSection_ = section("activeAccountSection", "Active account: \u2014", this);
    auto* stack = new QVBoxLayout(activeSection_);
    stack->setSpacing(8);

    auto* testRow = row(stack);
    testButton_ = button("testButton", "Test", activeSection_);
    testProgress_ = busyIndicator("testProgress", activeSection_);
    testMessageLabel_ = messageLabel("testMessage", activeSection_);
    testRow->addWidget(testButton_);
    testRow->addWidget(testProgress_);
    // Stretch factor 1 lets the message take the row's spare width beside the fixed-width button.
    testRow->addWidget(testMessageLabel_, 1);
    testRow->addStretch();
    connect(testButton_, &QPushButton::clicked, this, [this] { runTest(); });

    auto* syncRow = row(stack);
    syncButton_ = button("syncNowButton", "Sync now", activeSection_);
    syncProgress_ = busyIndicator("syncProgress", activeSection_);
    refreshMessageLabel_ = messageLabel("refreshMessage", activeSection_);
    syncRow->addWidget(syncButton_);
    syncRow->addWidget(syncProgress_);
    syncRow->addWidget(refreshMessageLabel_, 1);
    syncRow->addStretch();
    connect(syncButton_, &QPushButton::clicked, this, [this] { syncNow(); });
    countdownLabel_ = messageLabel("countdownLabel", activeSection_);
    pausedLabel_ = messageLabel("pausedLabel", activeSection_);
    lastResultLabel_ = messageLabel("lastResultLabel", activeSection_);
    QFont caption = lastResultLabel_->font();
    // The last result line is drawn at 85% of the label's default point size.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    lastResultLabel_->setFont(caption);
    stack->addWidget(countdownLabel_);
    stack->addWidget(pausedLabel_);
    stack->addWidget(lastResultLabel_);

    // The mass-deletion brake's question: the run stopped before deleting and waits for the user.
    deletionRow_ = new QWidget(activeSection_);
    deletionRow_->setObjectName("deletionQuestionRow");
    auto* deletionStack = new QVBoxLayout(deletionRow_);
    deletionStack->setContentsMargins(0, 0, 0, 0);
    deletionQuestionLabel_ = new QLabel(deletionRow_);
    deletionQuestionLabel_->setObjectName("deletionQuestion");
    deletionQuestionLabel_->setWordWrap(true);
    QPalette orange = deletionQuestionLabel_->palette();
    orange.setColor(QPalette::WindowText, kOrange);
    deletionQuestionLabel_->setPalette(orange);
    auto* answers = new QHBoxLayout;
    auto* deleteThem = button("deleteThemButton", "Delete them", deletionRow_);
    auto* keepThem = button("keepThemButton", "Keep them", deletionRow_);
    answers->addWidget(deleteThem);
    answers->addWidget(keepThem);
    answers->addStretch(1);
    deletionStack->addWidget(deletionQuestionLabel_);
    deletionStack->addLayout(answers);
    // The row stays hidden until refresh() finds deletionQuestion_ set.
    deletionRow_->setVisible(false);
    stack->addWidget(deletionRow_);
    connect(deleteThem, &QPushButton::clicked, this, [this] { answerDeletionQuestion(true); });
    connect(keepThem, &QPushButton::clicked, this, [this] { answerDeletionQuestion(false); });

    auto* intervalRow = row(stack);
    auto* intervalLabel = new QLabel("Sync every", activeSection_);
    intervalPicker_ = new QComboBox(activeSection_);
    intervalPicker_->setObjectName("intervalPicker");
    for (const auto& [title, option] : kIntervals)
        intervalPicker_->addItem(title, static_cast<int>(option));
    intervalLabel->setBuddy(intervalPicker_);
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(intervalPicker_);
    intervalRow->addStretch(1);
    // The interval is written only when it differs from the current one.
    connect(intervalPicker_, &QComboBox::activated, this, [this](int index) {
        const auto option = static_cast<SyncIntervalOption>(intervalPicker_->itemData(index).toInt());
        if (option != SyncIntervalOptions::current())
            SyncIntervalOptions::setCurrent(option);
    });

    auto* remountRow = row(stack);
    remountButton_ = button("remountButton", "Remount drive", activeSection_);
    remountButton_->setToolTip("Remount the Tarnwick volume if you ejected it from file manager or it "
                               "disappeared from the sidebar.");
    remountProgress_ = busyIndicator("remountProgress", activeSection_);
    remountMessageLabel_ = messageLabel("remountMessage", activeSection_);
    remountRow->addWidget(remountButton_);
    remountRow->addWidget(remountProgress_);
    remountRow->addWidget(remountMessageLabel_, 1);
    remountRow->addStretch();
    connect(remountButton_, &QPushButton::clicked, this, [this] { remount(); });

    auto* sidebarRow = row(stack);
    sidebarButton_ = button("sidebarButton", "Add to file manager favorites", activeSection_);
    sidebarButton_->setToolTip(
        "Add the drive to the file manager sidebar so it appears in Save and Open dialogs in other apps.");
    sidebarMessageLabel_ = messageLabel("sidebarMessage", activeSection_);
    sidebarRow->addWidget(sidebarButton_);
    sidebarRow->addWidget(sidebarMessageLabel_, 1);
    sidebarRow->addStretch();
    connect(sidebarButton_, &QPushButton::clicked, this, [this] {
        // The helper's result becomes the message, and refresh() draws it green when it starts
        // with "Added".
        sidebarMessage_ = DriveSidebar::addTarnwickToFinderSidebar(services_.volume());
        refresh();
    });
    return activeSection_;
}

// The free-space and key labels are filled by refresh() and refreshKeyStatus().
QWidget* SettingsWindow::buildStatusSection() {
    auto* box = section("statusSection", "Status", this);
    auto* stack = new QVBoxLayout(box);
    freeSpaceLabel_ = messageLabel("freeSpaceLabel", box);
    keyStatusLabel_ = messageLabel("keyStatusLabel", box);
    stack->addWidget(freeSpaceLabel_);
    stack->addWidget(keyStatusLabel_);
    return box;
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events, the ones the window system sends, are ignored. Only shows that the
    // application requests reload the interval and the account.
    if (event->spontaneous())
        return;
    applySettingsWindowMinSize();
    const auto interval = SyncIntervalOptions::current();
    // The interval can change elsewhere while the window is hidden, so the picker is realigned on
    // each show.
    intervalPicker_->setCurrentIndex(intervalPicker_->findData(static_cast<int>(interval)));
    const auto& accounts = services_.accounts();
    // The selected account may have been removed while the window was hidden. In that case, or
    // when nothing is selected, the current or first account is chosen. Otherwise the stored
    // account is reloaded into the form.
    if (!selectedAccountId_ || !accounts.account(*selectedAccountId_))
        selectCurrentOrFirstAccount();
    else if (const auto account = accounts.account(*selectedAccountId_))
        loadForm(*account);
    // The key status is checked here and on a change of current account, not on every tick.
    refreshKeyStatus();
    refresh();
}

// The form.

void SettingsWindow::loadForm(const Account& account) {
    // The passed-test flag comes from the stored config, so an account that was tested earlier can
    // sync without a new test.
    activeAccountTestPassed_ = account.config.connectionTestCompleted;
    form_->load(account);
    // The stored key mode is kept apart from what the form now shows.
    previousKeyMode_ = account.config.secureFolderKeyMode;
    // These capabilities feed formFields() and decide whether the free-space line appears.
    remoteCapabilities_ = account.config.remoteCapabilities;
    refresh();
}

void SettingsWindow::resetResults() {
    // Any edit invalidates the test, so Sync stays disabled until a new test passes.
    testMessage_.reset();
    refreshMessage_.reset();
    saveMessage_.reset();
    activeAccountTestPassed_ = false;
    refresh();
}

ConnectionFormFields SettingsWindow::formFields() const {
    return form_->fields(remoteCapabilities_);
}

// Accounts.

void SettingsWindow::selectAccount(std::optional<Uuid> id) {
    selectedAccountId_ = id;
    // resetResults runs before loadForm, so the loaded account's stored test flag replaces the
    // false it sets. If the id is not found, the form keeps its old contents and refresh() hides
    // the editor.
    resetResults();
    if (id)
        if (const auto account = services_.accounts().account(*id))
            loadForm(*account);
    rebuildPicker();
    refresh();
}

void SettingsWindow::selectCurrentOrFirstAccount() {
    const auto& accounts = services_.accounts();
    // The account in use is preferred, then the first in the list. With no accounts, nothing is
    // selected and the editor is hidden.
    std::optional<Uuid> id = accounts.currentAccountId();
    if (!id && !accounts.accounts().empty())
        id = accounts.accounts().front().id;
    selectedAccountId_ = id;
    if (id)
        if (const auto account = accounts.account(*id))
            loadForm(*account);
    rebuildPicker();
    refresh();
}

// As "tarnwick-cli cloud on" does: the exchange runs at once, so a computer that joins takes the others'
// accounts (or restores them after a removal of local data) before anything of its own is pushed.
void SettingsWindow::cloudSwitchToggled(bool on) {
    // Mirroring is switched on before the exchange runs.
    services_.settings().setSyncCredentialsWithiCloud(on);
    if (on)
        services_.settings().loadAndSyncFromiCloudIfNeeded();
    refresh();
}

void SettingsWindow::pushAccountsIfMirrored() {
    if (services_.settings().syncCredentialsWithiCloud())
        services_.settings().pushAllAccountsToiCloud();
}

void SettingsWindow::addNewAccount() {
    try {
        // The new account is created from an empty value. If creation throws, the selection is
        // left alone and the error appears under Save.
        const auto account = services_.accountOperations().add({});
        selectedAccountId_ = account.id;
        loadForm(account);
        rebuildPicker();
        pushAccountsIfMirrored();
    } catch (const Error& error) {
        saveMessage_ = error.message();
    }
    refresh();
}

void SettingsWindow::removeAccount(const Uuid& id) {
    auto& accounts = services_.accounts();
    // At least one account must remain. This matches refresh(), which enables Delete only when
    // there are two or more.
    if (accounts.accounts().size() < 2)
        return;
    // Both flags are taken before the removal, because removing an account can change the current
    // account.
    const bool wasSelected = selectedAccountId_ == id;
    const bool wasCurrent = accounts.currentAccountId() == id;
    try {
        services_.accountOperations().remove(id);
    } catch (const Error& error) {
        saveMessage_ = error.message();
        refresh();
        return;
    }
    // A push follows only when the removed account was not the current one. Otherwise the cloud
    // exchange runs and the drive is remounted.
    if (wasSelected)
        selectCurrentOrFirstAccount();
    if (!wasCurrent)
        pushAccountsIfMirrored();
    if (wasCurrent) {
        services_.settings().loadAndSyncFromiCloudIfNeeded();
        // The drive still shows the removed account's files: attach the new current account's drive, so
        // no run can mix the two accounts' files.
        switchingAccountId_ = accounts.currentAccountId();
        services_.remountDrive(true, [this, alive = std::weak_ptr(alive_)](const DriveMountResult&) {
            if (!alive.lock())
                return;
            switchingAccountId_.reset();
            refresh();
        });
    }
    rebuildPicker();
    refresh();
}

void SettingsWindow::selectAndUseAccount(const Uuid& id) {
    // A switch is already running, and the Use button is disabled for that time as well.
    if (switchingAccountId_)
        return;
    // The switching id is set before anything else, so every refresh() during the switch keeps Use
    // and Add disabled.
    switchingAccountId_ = id;
    resetResults();
    selectedAccountId_ = id;
    if (const auto account = services_.accounts().account(id))
        loadForm(*account);
    rebuildPicker();
    try {
        // If use() throws, the switch is cancelled and the error is shown. Otherwise refresh()
        // runs and the remount starts.
        services_.accountOperations().use(id);
    } catch (const Error& error) {
        switchingAccountId_.reset();
        saveMessage_ = error.message();
        refresh();
        return;
    }
    refresh();
    services_.remountDrive(true, [this, alive = std::weak_ptr(alive_)](const DriveMountResult& result) {
        if (!alive.lock())
            return;
        switchingAccountId_.reset();
        // The cloud exchange runs only when the remount produced a folder.
        if (result.folder)
            services_.settings().loadAndSyncFromiCloudIfNeeded();
        refresh();
    });
}

void SettingsWindow::accountsChanged(AccountsChange change) {
    const auto& accounts = services_.accounts();
    // The current account counts as changed only when it differs from the last known one. A window
    // with nothing selected adopts it. The key status is rechecked because the keyring lookup
    // depends on that account.
    if (change == AccountsChange::currentAccountId && accounts.currentAccountId() != knownCurrentAccountId_) {
        knownCurrentAccountId_ = accounts.currentAccountId();
        if (!selectedAccountId_ && knownCurrentAccountId_) {
            selectedAccountId_ = knownCurrentAccountId_;
            if (const auto account = accounts.account(*selectedAccountId_))
                loadForm(*account);
        }
        refreshKeyStatus();
    }
    // Example: the count was 3 and the selected account B was removed elsewhere. The count is now
    // 2, B is not found, so the selection falls back to the current or first account.
    if (accounts.accounts().size() != knownAccountCount_) {
        knownAccountCount_ = accounts.accounts().size();
        if (selectedAccountId_ && !accounts.account(*selectedAccountId_))
            selectCurrentOrFirstAccount();
    }
    rebuildPicker();
    refresh();
}

void SettingsWindow::rebuildPicker() {
    // The signal blocker stops clear(), addItem() and setCurrentIndex() from emitting index-change
    // signals while the list is rebuilt.
    const QSignalBlocker quiet(accountPicker_);
    accountPicker_->clear();
    // The dash row has empty data and stands for no selection.
    accountPicker_->addItem("\u2014", QString());
    for (const auto& account : services_.accounts().accounts())
        accountPicker_->addItem(QString::fromStdString(account.displayName),
                                QString::fromStdString(account.id.text()));
    const auto selected = selectedAccountId_ ? QString::fromStdString(selectedAccountId_->text()) : QString();
    // findData returns -1 when there is no selection or the id is no longer listed, and max(0, -1)
    // then selects the dash row.
    accountPicker_->setCurrentIndex(std::max(0, accountPicker_->findData(selected)));
}

// The account in use.

void SettingsWindow::syncNow() {
    // The old message and question are cleared before the run starts, so they do not stay up
    // beside a new run.
    refreshMessage_.reset();
    deletionQuestion_.reset();
    refresh();
    environment_.syncNow([this, alive = std::weak_ptr(alive_)](std::optional<std::string> message) {
        if (alive.lock())
            syncFinished(message);
    });
}

void SettingsWindow::syncFinished(const std::optional<std::string>& message) {
    // syncNowResult turns the run's message into the text shown beside the button.
    refreshMessage_ = syncNowResult(message);
    if (message)
        if (const auto question = SyncEngine::massDeletionSummary(*message)) {
            deletionQuestion_ = question;
            refreshMessage_.reset();
        }
    refresh();
}

void SettingsWindow::answerDeletionQuestion(bool deleteThem) {
    deletionQuestion_.reset();
    if (deleteThem) {
        // The run that the user allows carries the deletions out (files leave the drive for the trash).
        services_.runControl().allowMassDeletionsInNextRun();
        // syncNow clears the question again and starts the run that the brake now lets through.
        syncNow();
        return;
    }
    refreshMessage_ = "Nothing was deleted. Sync stops before deleting again until you allow it.";
    refresh();
}

void SettingsWindow::remount() {
    remountMessage_.reset();
    remountInProgress_ = true;
    refresh();
    // The remount result is judged only by whether a folder came back.
    services_.remountDrive(false, [this, alive = std::weak_ptr(alive_)](const DriveMountResult& result) {
        if (!alive.lock())
            return;
        remountInProgress_ = false;
        remountMessage_ = result.folder ? "Drive remounted."
                                        : "Remount failed. Check that no other app is using the volume.";
        refresh();
    });
}

// Drawing the state.

void SettingsWindow::refresh() {
    const auto& accounts = services_.accounts();
    const auto& model = services_.statusModel();
    {
        // The blocker keeps setChecked from firing toggled, which would write the setting and run
        // the cloud exchange again.
        const QSignalBlocker quiet(cloudSwitch_);
        cloudSwitch_->setChecked(services_.settings().syncCredentialsWithiCloud());
    }
    // While a save or a re-encryption runs, the account it works for stays the one shown and edited.
    const bool saving = saveInProgress_ || reencryptInProgress_;
    accountPicker_->setEnabled(!saving);
    form_->setEnabled(!saving);
    // Adding an account is blocked during an account switch and during a save.
    addAccountButton_->setEnabled(!switchingAccountId_ && !saving);
    const auto selected = selectedAccountId_ ? accounts.account(*selectedAccountId_) : std::nullopt;
    accountEditor_->setVisible(selected.has_value());
    deleteButton_->setEnabled(accounts.accounts().size() >= 2 && !saving);
    // Exactly one of the "In use" label and the Use button is visible.
    const bool inUse = selected && accounts.currentAccountId() == selected->id;
    inUseLabel_->setVisible(inUse);
    useButton_->setVisible(!inUse);
    useButton_->setEnabled(!switchingAccountId_ && !saving);
    saveButton_->setEnabled(!saveInProgress_ && !reencryptInProgress_);
    saveProgress_->setVisible(saveInProgress_ || reencryptInProgress_);
    showMessage(saveMessageLabel_, saveMessage_);

    const auto current = accounts.currentAccount();
    activeSection_->setTitle(
        QString::fromStdString("Active account: " + (current ? current->displayName : "\u2014")));
    const auto fields = formFields();
    // Test needs a test that is not already running, a host, and a login name that loginNameKnown
    // accepts for the test config built from the fields.
    testButton_->setEnabled(!testInProgress_ && !fields.host.empty() &&
                            loginNameKnown(ConnectionForm::testConfig(fields)));
    testProgress_->setVisible(testInProgress_);
    // A test message containing a check mark is drawn green. Any other test message is red.
    showMessage(testMessageLabel_, testMessage_,
                testMessage_ && testMessage_->find("\u2713") != std::string::npos ? kGreen : kRed);

    const bool running = model.isSyncRunActive();
    // While a run is active, the button shows the run's progress line in place of its title.
    syncButton_->setText(running ? QString::fromStdString(model.syncRunProgressDisplayLine()) : "Sync now");
    // Sync follows activeAccountTestPassed_, which loadForm and resetResults set for the account
    // shown in the form.
    syncButton_->setEnabled(activeAccountTestPassed_);
    syncButton_->setToolTip(activeAccountTestPassed_ ? "Sync the drive with the server."
                                                     : "Run Test first (and succeed) to enable Sync.");
    syncProgress_->setVisible(running);
    showMessage(refreshMessageLabel_, refreshMessage_,
                refreshMessage_ == "Finished." ? std::optional(kGreen) : std::nullopt);
    // The countdown is hidden while a run is active or sync is paused. It is measured from the
    // clock's now_.
    showMessage(countdownLabel_, !running && !model.syncPaused()
                                     ? countdownLine(model.nextSyncFireDate(), now_)
                                     : std::nullopt);
    showMessage(pausedLabel_, model.syncPaused() ? std::optional<std::string>("Sync paused") : std::nullopt);
    // An empty last-result line hides the label.
    showMessage(lastResultLabel_, model.lastSyncResultLine().empty()
                                      ? std::nullopt
                                      : std::optional(model.lastSyncResultLine()));
    deletionRow_->setVisible(deletionQuestion_.has_value());
    if (deletionQuestion_)
        deletionQuestionLabel_->setText(QString::fromStdString(*deletionQuestion_));

    remountButton_->setEnabled(!remountInProgress_);
    remountProgress_->setVisible(remountInProgress_);
    showMessage(remountMessageLabel_, remountMessage_,
                remountMessage_ && remountMessage_->starts_with("Drive") ? std::optional(kGreen)
                                                                         : std::nullopt);
    showMessage(sidebarMessageLabel_, sidebarMessage_,
                sidebarMessage_ && sidebarMessage_->starts_with("Added") ? std::optional(kGreen)
                                                                         : std::nullopt);

    // The free-space line is hidden only when the capabilities compare equal to false, that is,
    // when disk space is reported as unsupported.
    const bool spaceUnsupported = remoteCapabilities_.remoteDiskSpaceLikelySupported == false;
    showMessage(freeSpaceLabel_,
                spaceUnsupported
                    ? std::nullopt
                    : std::optional("Remote free space: " + remoteFreeSpace(model.lastRemoteDiskSpace())));
}

// Asks the keyring, so it runs when the account in use or its key may have changed, not every second.
void SettingsWindow::refreshKeyStatus() {
    const auto current = services_.accounts().currentAccount();
    // Without a current account, or with its secure folder off, the key line is hidden.
    if (!current || !current->config.secureFolderEnabled) {
        showMessage(keyStatusLabel_, std::nullopt);
        return;
    }
    // The key is looked up by the current account's id and key mode. Found, the line is green.
    // Missing, it is orange and warns that the vault sync will skip.
    if (SecureFolderKeyManager::getKey(current->id, current->config.secureFolderKeyMode))
        showMessage(keyStatusLabel_, "Secure folder: Key ready.", kGreen);
    else
        showMessage(keyStatusLabel_,
                    "Secure folder: Key not available. Save with password or use Auto (keyring). Sync of "
                    "@TarnVault will skip.",
                    kOrange);
}

void applySettingsWindowMinSize() {
    // The title searched for is the one the constructor sets, and the first top-level widget that
    // matches gets the size.
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == "Settings") {
            widget->setMinimumSize(kWindowMinWidth, kWindowMinHeight);
            return;
        }
}

} // namespace tarnwick::ui
