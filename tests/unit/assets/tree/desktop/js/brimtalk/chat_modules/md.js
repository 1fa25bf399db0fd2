export const md = 1;
