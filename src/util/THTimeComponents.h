#pragma once

// Which parts a component-taking duration formatter prints. Values combine as a bit mask:
// 6 is hours and minutes, 14 days, hours and minutes.
using THTimeComponents = unsigned int;

enum THTimeComponent : THTimeComponents {
    THTimeComponentSeconds = 1,
    THTimeComponentMinutes = 2,
    THTimeComponentHours = 4,
    THTimeComponentDays = 8,
};
