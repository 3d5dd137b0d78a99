/*
 * Records undo steps by snapshotting every parameter, the user route and the program when the
 * outermost edit starts and again when it ends. A pair is kept only when the two snapshots differ.
 * Edits arrive either as host parameter gestures on the message thread or as explicit
 * beginEdit/endEdit pairs, and depth counts them so that nested brackets form a single step. Undo
 * and redo replay a stored snapshot through apply, which raises applying so that the gestures
 * apply itself makes are not recorded. The two A/B slots hold snapshots as well, and a switch is
 * wrapped in its own edit so that it becomes a step.
 */
#include "editor/EditHistory.h"

#include "processor/MorvaneProcessor.h"
#include "processor/UserRouteFiles.h"

namespace morvane
{
namespace
{
    bool onMessageThread()
    {
        // Also false when no message manager exists, so gestures reported then are ignored too.
        return juce::MessageManager::existsAndIsCurrentThread();
    }
} // namespace

EditHistory::EditHistory (MorvaneProcessor& p, std::function<juce::File (const juce::String&)> finder)
    : processor (p), findUserRoute (std::move (finder))
{
    // Every parameter reports its gestures here, and the destructor removes the same set.
    for (auto* param : processor.getParameters())
        param->addListener (this);
}

EditHistory::~EditHistory()
{
    for (auto* param : processor.getParameters())
        param->removeListener (this);
}

EditHistory::Settings EditHistory::capture() const
{
    Settings s;
    const auto& params = processor.getParameters();
    s.values.reserve ((size_t) params.size());
    for (auto* param : params)
        s.values.push_back (param->getValue());
    s.userRoute = processor.getUserRouteName();
    s.program = processor.getCurrentProgram();
    return s;
}

void EditHistory::apply (const Settings& s, const Settings* from)
{
    // Restored when apply returns, so beginEdit and endEdit ignore the gestures made below until
    // then.
    const juce::ScopedValueSetter<bool> quiet (applying, true);

    // The route comes first, so that the values on top of it mark it as edited exactly where they did.
    const auto& reference = from != nullptr ? *from : capture();
    // From "" with program 2 to "" with program 5, this loads factory route 5. From user route "X"
    // to "X", the route is left alone whatever the programs are.
    if (s.userRoute != reference.userRoute || (s.userRoute.isEmpty() && s.program != reference.program))
    {
        if (s.userRoute.isEmpty())
            processor.applyFactoryRoute (s.program);
        else if (findUserRoute)
            applyUserRouteFile (processor, findUserRoute (s.userRoute));
    }

    const auto& params = processor.getParameters();
    // Walks only as far as the shorter of the parameter list and the stored values.
    for (int i = 0; i < params.size() && i < (int) s.values.size(); ++i)
    {
        const auto target = s.values[(size_t) i];
        // A value the step did not change is skipped, so whatever the host set it to since is
        // kept.
        if (from != nullptr && (size_t) i < from->values.size() && from->values[(size_t) i] == target)
            continue;

        auto* param = params[i];
        if (param->getValue() != target)
        {
            // Each change reaches the host as a complete gesture of its own.
            param->beginChangeGesture();
            param->setValueNotifyingHost (target);
            param->endChangeGesture();
        }
    }
}

void EditHistory::beginEdit()
{
    if (applying)
        return;
    // Only the outermost begin takes the before-snapshot.
    if (depth++ == 0)
        pending = capture();
}

void EditHistory::endEdit()
{
    // An end with no open edit, such as one whose start came while applying, is ignored.
    if (applying || depth == 0)
        return;
    if (--depth == 0)
        commit();
}

void EditHistory::commit()
{
    auto after = capture();
    // An edit that changed nothing leaves no step and keeps the redo list.
    if (after == pending)
        return;

    undoSteps.push_back ({ std::move (pending), std::move (after) });
    // Past 200 steps the oldest is dropped.
    if (undoSteps.size() > kMaxSteps)
        undoSteps.erase (undoSteps.begin());
    redoSteps.clear();
    changed();
}

bool EditHistory::undo()
{
    if (undoSteps.empty() || depth > 0)
        return false;
    auto step = std::move (undoSteps.back());
    undoSteps.pop_back();
    // Applying before with after as the reference reverts only the parameters this step changed.
    apply (step.before, &step.after);
    redoSteps.push_back (std::move (step));
    changed();
    return true;
}

bool EditHistory::redo()
{
    if (redoSteps.empty() || depth > 0)
        return false;
    auto step = std::move (redoSteps.back());
    redoSteps.pop_back();
    apply (step.after, &step.before);
    undoSteps.push_back (std::move (step));
    changed();
    return true;
}

void EditHistory::switchSlot()
{
    if (depth > 0)
        return;
    // The bracket makes the slot switch one undoable step: the before-snapshot comes first, and
    // the commit happens at endEdit.
    beginEdit();
    slots[(size_t) activeSlot] = capture();
    activeSlot = 1 - activeSlot;
    if (const auto& other = slots[(size_t) activeSlot])
        apply (*other);
    endEdit();
    changed();
}

void EditHistory::copyToOtherSlot()
{
    // Overwrites the hidden slot directly; this is not an undo step.
    slots[(size_t) (1 - activeSlot)] = capture();
    changed();
}

void EditHistory::changed()
{
    if (onChange)
        onChange();
}

void EditHistory::parameterGestureChanged (int, bool starting)
{
    if (! onMessageThread())
        return;
    if (starting)
        beginEdit();
    else
        endEdit();
}
} // namespace morvane
