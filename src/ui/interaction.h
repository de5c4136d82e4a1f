// What a tap, a toggle or typing does to the tree: shared by the renderer
// (pointer and keyboard) and the tester.
#pragma once

#include <string>
#include <vector>

#include "ui/element.h"

namespace orvane::ui {

// Whether element reacts to taps itself (tappables, switches, text lines).
bool isTapTarget(const Element& element);
bool isEnabledTarget(const Element& element);
// The target a tap on element reaches: the first target inside it, else the
// nearest one above it; nullptr when there is none.
Element* tapTargetFor(Element& element);
// The deepest target under point in the subtree, children drawn later first.
Element* hitTest(Element& subtree, Offset point);
// Taps target: runs its action, toggles its switch or focuses its line.
// StateError when it is disabled.
void activate(Element& target);

// The controls Tab stops at in subtree, in drawing order: every enabled
// target, except a switch inside an enabled tappable (a switch list tile),
// which the tappable stands for.
std::vector<Element*> focusStops(Element& subtree);
// Scrolls every scroll view around element so that as much of it as fits
// is in sight; scroll views that already show it stay where they are.
void revealInScrollViews(Element& element);

// The editable line of a text field element (or the line itself); nullptr
// when element holds none.
Element* editableLineIn(Element& element);
// Replaces the text of the line through its field's filters; returns the
// text kept.
std::string replaceText(Element& line, const std::string& text);
void submitText(Element& line);

}  // namespace orvane::ui
