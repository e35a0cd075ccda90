// The screen elements the user calibrates, in Map All order.
// `flag` is get_calibration's key for the element, `preview` the name
// preview_detection_zones knows it by.
export const ELEMENTS = [
  { element: 'action_bar', overlay: 'Action Bar', label: 'Action Bar',
    description: 'Draw a box around your 16 ability slots', flag: 'action_bar_calibrated', preview: 'action_bar' },
  { element: 'resource_bar', overlay: 'Resource Bar', label: 'Resource Bar',
    description: 'Draw a box around your resource bar', flag: 'resource_bar_cal', preview: 'resource_bar' },
  { element: 'hp_bar', overlay: 'HP Bar', label: 'HP Bar',
    description: "Draw a box around your HP bar, don't include your hero icon", flag: 'hp_bar_cal', preview: 'hp_bar' },
  { element: 'cast_bar', overlay: 'Cast Bar', label: 'Cast Bar',
    description: 'Draw a box around your cast bar', flag: 'cast_bar_cal', preview: 'cast_bar' },
  { element: 'buff_bar', overlay: 'Player Buffs', label: 'Player Buffs',
    description: 'Draw a box covering your important buffs', flag: 'buff_bar_calibrated', preview: 'buffs' },
  { element: 'party_frames', overlay: 'Party Frames', label: 'Party Frames',
    description: "Draw a box around a full party, don't include hero icons", flag: 'party_frames_calibrated',
    preview: 'party_frames' },
  { element: 'enemy_hp_bar', overlay: 'Enemy HP Bar', label: 'Enemy Health Bar',
    description: "Draw a box around the selected enemy's health bar", flag: 'enemy_hp_bar_calibrated',
    preview: 'enemy_hp_bar' },
];

export function elementNamed(name) {
  return ELEMENTS.find((e) => e.element === name) || null;
}
