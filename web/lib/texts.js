// Texts more than one part of the page shows.
export const NO_CONNECTION = 'לא ניתן להתחבר לתוכנה. נסו שוב בעוד רגע.';
export const TIME_FORMAT = 'הקלידו שעה כמו 08:00';
export const DATE_FORMAT = 'הקלידו תאריך כמו 05.01.2027 (יום.חודש.שנה).';
export const ACTION_FAILED = 'הפעולה נכשלה';
