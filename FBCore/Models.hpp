#pragma once
// Every record of the task data model, with the error sentence and the text helpers they use.

#include "AgentSettings.hpp"
#include "Agents.hpp"
#include "Approval.hpp"
#include "Budget.hpp"
#include "Handoff.hpp"
#include "HostError.hpp"
#include "HostSettings.hpp"
#include "Mine.hpp"
#include "NewGroup.hpp"
#include "Project.hpp"
#include "Slug.hpp"
#include "TaskRecord.hpp"
#include "TextBound.hpp"
#include "Timeline.hpp"
#include "Verification.hpp"
